// TLS material made at test time through the OpenSSL C API.
#include "tests/support/test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::testing {
namespace {

// Creates a throwaway test CA, a server certificate signed by it and a self-signed certificate
// outside its trust, and writes them as PEM files to a private temporary folder. The constructor
// makes the folder and sets the paths before Generate, which builds everything in memory first and
// then writes the files; the destructor removes the folder. Deleters tie each OpenSSL object to a
// scope, so any early return frees what was made so far.
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, ExtensionDeleter>;

constexpr long kValiditySeconds = 24L * 60 * 60;

// Yields null when OpenSSL cannot make the key; Generate checks for this.
KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256")); }

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context gives both certificates to the extension code: "hash" reads the subject's public
  // key, and "keyid" reads the issuer's subject key identifier.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  // X509_add_ext stores a copy, so the local extension is still freed here. Position -1 appends.
  return extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1;
}

// Makes a certificate for `key` named `common_name`; signed by `issuer` with
// `issuer_key`, or self-signed when `issuer` is null.
X509Ptr NewCertificate(EVP_PKEY* key, const char* common_name, long serial, bool is_ca,
                       X509* issuer, EVP_PKEY* issuer_key) {
  X509Ptr cert(X509_new());
  if (cert == nullptr) return nullptr;
  X509* c = cert.get();
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The start lies
  // 60 seconds in the past to tolerate a small clock difference. The && chain stops at the first
  // failing call.
  bool ok = X509_set_version(c, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(c), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(c), -60) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(c), kValiditySeconds) != nullptr &&
            X509_set_pubkey(c, key) == 1 &&
            X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name), -1,
                                       -1, 0) == 1;
  X509* signer = issuer != nullptr ? issuer : c;
  // The subject key identifier must be added before the authority one: in a self-signed
  // certificate the signer is this same certificate, and "keyid:always" fails if it has no
  // identifier yet.
  ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1 &&
       AddExtension(c, signer, NID_subject_key_identifier, "hash") &&
       AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's size, or 0 on failure.
  ok = ok && X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0;
  return ok ? std::move(cert) : nullptr;
}

bool WriteCertificate(const std::string& path, X509* cert) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  return bio != nullptr && PEM_write_bio_X509(bio.get(), cert) == 1;
}

bool WriteKey(const std::string& path, EVP_PKEY* key) {
  BioPtr bio(BIO_new_file(path.c_str(), "w"));
  // With no cipher given the key is written unencrypted, so a server can load it without a
  // passphrase.
  return bio != nullptr &&
         PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

}  // namespace

TestCertificates::TestCertificates() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-tls-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy of the
  // pattern.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::fprintf(stderr, "TestCertificates: cannot create a temp folder\n");
    // directory_ stays empty on this path, which tells the destructor that there is nothing to
    // remove.
    return;
  }
  directory_ = buffer.data();
  ca_file_ = directory_ + "/ca.pem";
  server_cert_file_ = directory_ + "/server.pem";
  server_key_file_ = directory_ + "/server-key.pem";
  untrusted_cert_file_ = directory_ + "/untrusted.pem";
  untrusted_key_file_ = directory_ + "/untrusted-key.pem";
  ok_ = Generate();
  if (!ok_) std::fprintf(stderr, "TestCertificates: generation failed\n");
}

TestCertificates::~TestCertificates() {
  if (directory_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, as a destructor requires.
  std::filesystem::remove_all(directory_, ignored);
}

bool TestCertificates::Generate() {
  KeyPtr ca_key = NewKey();
  KeyPtr server_key = NewKey();
  KeyPtr untrusted_key = NewKey();
  if (!ca_key || !server_key || !untrusted_key) return false;
  // The CA comes first because the server certificate takes its issuer name and authority key
  // identifier from it. Its key is never written to disk.
  X509Ptr ca = NewCertificate(ca_key.get(), "Velmora Test CA", 1, true, nullptr, nullptr);
  if (!ca) return false;
  X509Ptr server =
      NewCertificate(server_key.get(), "127.0.0.1", 2, false, ca.get(), ca_key.get());
  // Has the same common name, addresses and validity period as the server certificate but is
  // signed by its own key. A client that trusts only ca.pem therefore rejects it for its issuer,
  // not for a host mismatch.
  X509Ptr untrusted =
      NewCertificate(untrusted_key.get(), "127.0.0.1", 3, false, nullptr, nullptr);
  return server && untrusted && WriteCertificate(ca_file_, ca.get()) &&
         WriteCertificate(server_cert_file_, server.get()) &&
         WriteKey(server_key_file_, server_key.get()) &&
         WriteCertificate(untrusted_cert_file_, untrusted.get()) &&
         WriteKey(untrusted_key_file_, untrusted_key.get());
}

}  // namespace velmora::testing
