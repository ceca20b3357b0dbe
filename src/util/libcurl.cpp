/*
 * Opens libcurl.so.4 at run time, resolves every curl function the HTTP client calls into a
 * LibCurl table, and runs curl's global initialisation. Only when curl reports an OpenSSL TLS
 * backend does it also resolve SSL_CTX_get_cert_store from libssl.so.3. libcurl() builds that
 * table once behind std::call_once and returns a reference to one static copy.
 */
#include "util/libcurl.hpp"

#include <mutex>
#include <string_view>

#include "util/error.hpp"
#include "util/shared_library.hpp"

namespace vyr {

namespace {

LibCurl load_libcurl() {
  constexpr std::string_view what = "libcurl";
  void* library = open_shared_library("libcurl.so.4", what);
  // Value-initialised so ssl_ctx_get_cert_store stays null unless the OpenSSL branch below fills
  // it.
  LibCurl f{};
  resolve_function(library, "curl_global_init", f.global_init, what);
  resolve_function(library, "curl_version_info", f.version_info, what);
  resolve_function(library, "curl_easy_init", f.easy_init, what);
  resolve_function(library, "curl_easy_setopt", f.easy_setopt, what);
  resolve_function(library, "curl_easy_getinfo", f.easy_getinfo, what);
  resolve_function(library, "curl_easy_reset", f.easy_reset, what);
  resolve_function(library, "curl_easy_cleanup", f.easy_cleanup, what);
  resolve_function(library, "curl_easy_strerror", f.easy_strerror, what);
  resolve_function(library, "curl_multi_init", f.multi_init, what);
  resolve_function(library, "curl_multi_add_handle", f.multi_add_handle, what);
  resolve_function(library, "curl_multi_remove_handle", f.multi_remove_handle, what);
  resolve_function(library, "curl_multi_perform", f.multi_perform, what);
  resolve_function(library, "curl_multi_poll", f.multi_poll, what);
  resolve_function(library, "curl_multi_info_read", f.multi_info_read, what);
  resolve_function(library, "curl_multi_cleanup", f.multi_cleanup, what);
  resolve_function(library, "curl_multi_strerror", f.multi_strerror, what);
  resolve_function(library, "curl_slist_append", f.slist_append, what);
  resolve_function(library, "curl_slist_free_all", f.slist_free_all, what);
  // Initialisation comes after every symbol has resolved, so a missing function throws before
  // curl's global state is set up.
  if (f.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw error_msg("failed to load libcurl: initialisation failed");

  const curl_version_info_data* info = f.version_info(CURLVERSION_NOW);
  if (info && info->ssl_version && std::string_view(info->ssl_version).starts_with("OpenSSL/")) {
    resolve_function(open_shared_library("libssl.so.3", what), "SSL_CTX_get_cert_store", f.ssl_ctx_get_cert_store,
                     what);
  }
  return f;
}

}  // namespace

const LibCurl& libcurl() {
  static std::once_flag once;
  static LibCurl functions;
  // If load_libcurl throws, call_once leaves the flag unset and the next caller retries;
  // concurrent callers wait for the one running.
  std::call_once(once, [] { functions = load_libcurl(); });
  return functions;
}

}  // namespace vyr
