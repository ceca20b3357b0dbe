#include "support/test_certificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace vyr::test {

namespace {

// Overload resolution on the pointer type picks the matching release function for each Owned type.
struct Freer {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(FILE* p) const { std::fclose(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Owned<X509> make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Owned<X509> cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The value 2 is X.509 version 3, the version that allows the extensions added below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity runs from one hour before now to 24 hours after, so a clock slightly behind still
  // accepts the certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer, the certificate names itself as issuer and signs itself.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // "keyid" copies the issuer's subject key identifier, which the CA branch adds with "hash".
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  }
  // A leaf is signed with the CA key, and the CA with its own key.
  check(X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

Owned<FILE> open_for_writing(const std::filesystem::path& path) {
  // The temporary Owned closes the file at the end of the full expression that writes it, which
  // flushes the PEM text before the function returns.
  Owned<FILE> file(std::fopen(path.c_str(), "w"));
  check(file != nullptr, "open");
  return file;
}

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  Owned<EVP_PKEY> ca_key(EVP_EC_gen("P-256"));
  Owned<EVP_PKEY> server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "key generation");
  // Each CA has a name of its own, so that several of them can sit in one trust store.
  const std::string ca_name = "vyr test CA " + std::to_string(std::random_device()());
  Owned<X509> ca = make_cert(ca_key.get(), ca_name.c_str(), nullptr, nullptr, 1);
  Owned<X509> server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);

  // The aggregate order is ca_cert, server_cert, server_key, matching the struct's fields.
  TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
  check(PEM_write_X509(open_for_writing(out.ca_cert).get(), ca.get()) == 1, "write CA");
  check(PEM_write_X509(open_for_writing(out.server_cert).get(), server.get()) == 1, "write certificate");
  check(PEM_write_PrivateKey(open_for_writing(out.server_key).get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                             nullptr) == 1,
        "write key");
  return out;
}

}  // namespace vyr::test
