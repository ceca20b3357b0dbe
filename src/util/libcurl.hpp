// libcurl, loaded on first use rather than at start-up (see util/shared_library.hpp), with
// the one function of its TLS library (OpenSSL's libssl) that adding trusted roots needs.
// Only the HTTP client includes this header.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <openssl/ssl.h>

namespace vyr {

struct LibCurl {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  // From libssl, which libcurl has loaded already. Null when libcurl's TLS is not OpenSSL.
  decltype(&::SSL_CTX_get_cert_store) ssl_ctx_get_cert_store;
};

// Loads libcurl.so.4 once (thread-safe), runs its global initialisation and returns its
// functions. Throws Error "failed to load libcurl: ..." when the library, one of its
// functions or the initialisation fails; a later call tries again.
const LibCurl& libcurl();

}  // namespace vyr
