// TLS material made at test time: a test CA, a server certificate it signed, and an
// untrusted self-signed certificate, written as PEM files to a fresh temp folder.
#pragma once

#include <string>

namespace velmora::testing {

// Both server certificates name 127.0.0.1 and localhost. Keys are P-256. The folder
// and its files are removed on destruction. Not thread-safe; build once per test.
class TestCertificates {
 public:
  // Generates everything; check ok() (failures are printed to stderr).
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return ok_; }
  const std::string& directory() const { return directory_; }
  // The CA to trust (a PEM file).
  const std::string& ca_file() const { return ca_file_; }
  // Server certificate signed by the CA, and its key.
  const std::string& server_cert_file() const { return server_cert_file_; }
  const std::string& server_key_file() const { return server_key_file_; }
  // Self-signed server certificate that no test CA vouches for, and its key.
  const std::string& untrusted_cert_file() const { return untrusted_cert_file_; }
  const std::string& untrusted_key_file() const { return untrusted_key_file_; }

 private:
  bool Generate();

  bool ok_ = false;
  std::string directory_;
  std::string ca_file_;
  std::string server_cert_file_;
  std::string server_key_file_;
  std::string untrusted_cert_file_;
  std::string untrusted_key_file_;
};

}  // namespace velmora::testing
