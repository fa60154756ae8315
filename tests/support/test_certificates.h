// Certificates for TLS tests, made with libcrypto into a folder of the
// test's: a CA, certificates it signs (server, client, expired client) and a
// second CA with a client certificate of its own. EC P-256 keys, so making a
// set takes milliseconds. Private keys are written readable by the owner only,
// as the server demands.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace vt::test {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct CertificateAndKey {
  X509Ptr cert;
  PkeyPtr key;
  std::string cert_file;
  std::string key_file;
};

struct CertificateSpec {
  std::string common_name;
  bool is_ca = false;
  long valid_from_seconds = -3600;  // relative to now
  long valid_until_seconds = 86400;
  std::string alt_names;  // "IP:127.0.0.1,DNS:localhost"; empty: none
};

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return;
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// Makes a certificate signed by `issuer` (itself when null) and writes
// NAME.pem and NAME.key into `folder`.
inline CertificateAndKey MakeCertificate(const std::string& folder, const std::string& name,
                                         const CertificateSpec& spec,
                                         const CertificateAndKey* issuer = nullptr) {
  static long serial = 1;
  CertificateAndKey out;
  out.key.reset(EVP_EC_gen("P-256"));
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  X509_gmtime_adj(X509_getm_notBefore(cert), spec.valid_from_seconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), spec.valid_until_seconds);
  X509_set_pubkey(cert, out.key.get());
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.common_name.c_str()), -1,
                             -1, 0);
  X509* issuer_cert = issuer != nullptr ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer_cert));
  AddExtension(cert, issuer_cert, NID_basic_constraints,
               spec.is_ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert, issuer_cert, NID_key_usage,
               spec.is_ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(cert, issuer_cert, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) AddExtension(cert, issuer_cert, NID_authority_key_identifier, "keyid");
  if (!spec.alt_names.empty()) {
    AddExtension(cert, issuer_cert, NID_subject_alt_name, spec.alt_names.c_str());
  }
  X509_sign(cert, issuer != nullptr ? issuer->key.get() : out.key.get(), EVP_sha256());

  out.cert_file = folder + "/" + name + ".pem";
  out.key_file = folder + "/" + name + ".key";
  if (FILE* f = std::fopen(out.cert_file.c_str(), "w")) {
    PEM_write_X509(f, cert);
    std::fclose(f);
  }
  if (FILE* f = std::fopen(out.key_file.c_str(), "w")) {
    PEM_write_PrivateKey(f, out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
  }
  ::chmod(out.key_file.c_str(), 0600);
  return out;
}

inline CertificateSpec Spec(std::string common_name, bool is_ca = false,
                            long valid_from_seconds = -3600, long valid_until_seconds = 86400,
                            std::string alt_names = {}) {
  return {std::move(common_name), is_ca, valid_from_seconds, valid_until_seconds,
          std::move(alt_names)};
}

// A revocation list signed by `issuer` that revokes `revoked`, written as
// NAME.crl (PEM) into `folder`; its next update is the Unix time given.
inline std::string MakeCrl(const std::string& folder, const std::string& name,
                           const CertificateAndKey& issuer,
                           const std::vector<const CertificateAndKey*>& revoked,
                           time_t next_update) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.cert.get()));
  ASN1_TIME* last = ASN1_TIME_set(nullptr, std::min(std::time(nullptr), next_update) - 3600);
  ASN1_TIME* next = ASN1_TIME_set(nullptr, next_update);
  X509_CRL_set1_lastUpdate(crl, last);
  X509_CRL_set1_nextUpdate(crl, next);
  for (const CertificateAndKey* cert : revoked) {
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert->cert.get()));
    X509_REVOKED_set_revocationDate(entry, last);
    X509_CRL_add0_revoked(crl, entry);
  }
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key.get(), EVP_sha256());
  const std::string file = folder + "/" + name + ".crl";
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    PEM_write_X509_CRL(f, crl);
    std::fclose(f);
  }
  ASN1_TIME_free(last);
  ASN1_TIME_free(next);
  X509_CRL_free(crl);
  return file;
}

// The certificate's SHA-256 fingerprint as `openssl x509 -fingerprint
// -sha256` prints it: upper-case hex, a colon between bytes.
inline std::string Fingerprint(const CertificateAndKey& cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(cert.cert.get(), EVP_sha256(), digest, &size);
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i == 0 ? "%02X" : ":%02X", digest[i]);
    text += hex;
  }
  return text;
}

// The set most TLS tests need.
struct TestPki {
  explicit TestPki(const std::string& folder)
      : ca(MakeCertificate(folder, "ca", Spec("Test CA", true))),
        server(MakeCertificate(
            folder, "server",
            Spec("vtserver.test", false, -3600, 86400, "DNS:vtserver.test,IP:127.0.0.1"), &ca)),
        client(MakeCertificate(folder, "client", Spec("client-one"), &ca)),
        expired(MakeCertificate(folder, "expired", Spec("client-old", false, -7200, -3600), &ca)),
        other_ca(MakeCertificate(folder, "other-ca", Spec("Other CA", true))),
        stranger(MakeCertificate(folder, "stranger", Spec("client-stranger"), &other_ca)) {}

  CertificateAndKey ca;
  CertificateAndKey server;
  CertificateAndKey client;
  CertificateAndKey expired;
  CertificateAndKey other_ca;
  CertificateAndKey stranger;
};

}  // namespace vt::test
