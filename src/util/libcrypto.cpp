/*
 * Loads libcrypto's shared library and resolves each function vyr uses into a LibCrypto table;
 * libcrypto() does this once per process and hands every caller the same table.
 */
#include "util/libcrypto.hpp"

#include <mutex>

#include "util/shared_library.hpp"

namespace vyr {

LibCrypto load_libcrypto(const char* file) {
  constexpr std::string_view what = "libcrypto";
  void* library = open_shared_library(file, what);
  // Value-initialised, so no pointer holds garbage before it is resolved.
  LibCrypto f{};
  // A name that cannot be resolved throws, so a returned table has no unresolved entry.
  resolve_function(library, "EVP_MD_CTX_new", f.md_ctx_new, what);
  resolve_function(library, "EVP_MD_CTX_free", f.md_ctx_free, what);
  resolve_function(library, "EVP_sha256", f.sha256, what);
  resolve_function(library, "EVP_DigestInit_ex", f.digest_init_ex, what);
  resolve_function(library, "EVP_DigestUpdate", f.digest_update, what);
  resolve_function(library, "EVP_DigestFinal_ex", f.digest_final_ex, what);
  resolve_function(library, "RAND_bytes", f.rand_bytes, what);
  resolve_function(library, "ERR_get_error", f.err_get_error, what);
  resolve_function(library, "ERR_peek_last_error", f.err_peek_last_error, what);
  resolve_function(library, "ERR_clear_error", f.err_clear_error, what);
  resolve_function(library, "ERR_error_string_n", f.err_error_string_n, what);
  resolve_function(library, "BIO_new_mem_buf", f.bio_new_mem_buf, what);
  resolve_function(library, "BIO_free", f.bio_free, what);
  resolve_function(library, "PEM_read_bio_X509", f.pem_read_bio_x509, what);
  resolve_function(library, "d2i_X509", f.d2i_x509, what);
  resolve_function(library, "i2d_X509", f.i2d_x509, what);
  resolve_function(library, "X509_free", f.x509_free, what);
  resolve_function(library, "X509_STORE_add_cert", f.x509_store_add_cert, what);
  return f;
}

const LibCrypto& libcrypto() {
  static std::once_flag once;
  // Static, so the reference returned below stays valid for the whole process.
  static LibCrypto functions;
  // An exception leaves the flag unset, so a failed load is retried next time.
  std::call_once(once, [] { functions = load_libcrypto("libcrypto.so.3"); });
  return functions;
}

}  // namespace vyr
