#include "util/libcrypto.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "util/error.hpp"

namespace vyr {

namespace {

[[noreturn]] void throw_load_error() {
  const char* reason = dlerror();
  throw error_msg(std::string("failed to load libcrypto: ") + (reason ? reason : "unknown error"));
}

template <typename Function>
void resolve(void* library, const char* name, Function& out) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (!symbol) throw_load_error();
  out = reinterpret_cast<Function>(symbol);
}

}  // namespace

LibCrypto load_libcrypto(const char* file) {
  // Never closed: the functions stay in use until the process ends.
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw_load_error();
  LibCrypto functions{};
  resolve(library, "EVP_MD_CTX_new", functions.md_ctx_new);
  resolve(library, "EVP_MD_CTX_free", functions.md_ctx_free);
  resolve(library, "EVP_sha256", functions.sha256);
  resolve(library, "EVP_DigestInit_ex", functions.digest_init_ex);
  resolve(library, "EVP_DigestUpdate", functions.digest_update);
  resolve(library, "EVP_DigestFinal_ex", functions.digest_final_ex);
  resolve(library, "RAND_bytes", functions.rand_bytes);
  resolve(library, "ERR_get_error", functions.err_get_error);
  resolve(library, "ERR_error_string_n", functions.err_error_string_n);
  return functions;
}

const LibCrypto& libcrypto() {
  static std::once_flag once;
  static LibCrypto functions;
  // An exception leaves the flag unset, so a failed load is retried next time.
  std::call_once(once, [] { functions = load_libcrypto("libcrypto.so.3"); });
  return functions;
}

}  // namespace vyr
