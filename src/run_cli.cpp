#include "run_cli.hpp"

#include <cstdio>

namespace vyr {

int run_cli(int, char**) {
  std::fputs("error: this build of vyr has no command line yet\n", stderr);
  return 1;
}

}  // namespace vyr
