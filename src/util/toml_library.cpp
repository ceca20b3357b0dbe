// toml++'s implementation, built once here: with the library header-only, every file that reads
// TOML compiled and optimised all of it again. The other files see its declarations only.
#define TOML_IMPLEMENTATION 1
#include <toml++/toml.h>
