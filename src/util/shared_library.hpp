// Shared libraries opened on first use instead of linked: a linked library is loaded and
// relocated at every start-up, also by `vyr --version`, which never needs it.
#pragma once

#include <string>
#include <string_view>

namespace vyr {

// Opens `file` with dlopen's search rules (RTLD_NOW | RTLD_LOCAL). The handle is never
// closed: the functions taken from it stay in use until the process ends. Throws Error
// "failed to load {what}: {reason}".
void* open_shared_library(const char* file, std::string_view what);

// The address of `name` in `library`. Throws Error "failed to load {what}: {reason}".
void* shared_library_symbol(void* library, const char* name, std::string_view what);

// Resolves `name` into the function pointer `out`, with the errors of shared_library_symbol.
template <typename Function>
void resolve_function(void* library, const char* name, Function& out, std::string_view what) {
  out = reinterpret_cast<Function>(shared_library_symbol(library, name, what));
}

}  // namespace vyr
