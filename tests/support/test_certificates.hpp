// Throw-away certificates for HTTPS tests, made at test time (nothing is committed).
#pragma once

#include <filesystem>

namespace vyr::test {

struct TestCertificates {
  // PEM files: the CA's certificate, and the server's certificate and private key.
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};

// A new CA, and a server certificate it signs for 127.0.0.1 and localhost, valid for a day,
// written into `dir` (created when missing). Throws std::runtime_error when OpenSSL fails.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace vyr::test
