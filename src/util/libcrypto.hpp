// OpenSSL's libcrypto, loaded on first use rather than at start-up: relocating it costs
// more than everything else `vyr --version` does. It is the shared library (never a static
// copy) so that whatever else loads libcrypto.so.3 in this process (libcurl's TLS) shares
// the one instance.
#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace vyr {

// The libcrypto functions vyr calls, resolved from the shared library.
struct LibCrypto {
  decltype(&::EVP_MD_CTX_new) md_ctx_new;
  decltype(&::EVP_MD_CTX_free) md_ctx_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) digest_init_ex;
  decltype(&::EVP_DigestUpdate) digest_update;
  decltype(&::EVP_DigestFinal_ex) digest_final_ex;
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::ERR_peek_last_error) err_peek_last_error;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::ERR_error_string_n) err_error_string_n;
  // Certificates, for the extra trusted roots of HTTPS clients.
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf;
  decltype(&::BIO_free) bio_free;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509;
  decltype(&::d2i_X509) d2i_x509;
  decltype(&::i2d_X509) i2d_x509;
  decltype(&::X509_free) x509_free;
  decltype(&::X509_STORE_add_cert) x509_store_add_cert;
};

// Loads libcrypto.so.3 once (thread-safe) and returns its functions. Throws an Error
// "failed to load libcrypto: ..." when the library or one of the functions is missing;
// a later call tries again.
const LibCrypto& libcrypto();

// Opens the shared library `file` (dlopen's search rules) and resolves the functions above,
// with the same errors as libcrypto(). The library is never closed.
LibCrypto load_libcrypto(const char* file);

}  // namespace vyr
