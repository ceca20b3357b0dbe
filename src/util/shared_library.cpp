/*
 * Wraps dlopen and dlsym so that a failure throws an Error carrying dlerror's reason.
 */
#include "util/shared_library.hpp"

#include <dlfcn.h>

#include "util/error.hpp"

namespace vyr {

namespace {

[[noreturn]] void throw_load_error(std::string_view what) {
  const char* reason = dlerror();
  throw error_msg("failed to load " + std::string(what) + ": " + (reason ? reason : "unknown error"));
}

}  // namespace

void* open_shared_library(const char* file, std::string_view what) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw_load_error(what);
  return library;
}

void* shared_library_symbol(void* library, const char* name, std::string_view what) {
  // Clears any earlier error, so the reason read after a failing dlsym belongs to this call.
  dlerror();
  void* symbol = dlsym(library, name);
  if (!symbol) throw_load_error(what);
  return symbol;
}

}  // namespace vyr
