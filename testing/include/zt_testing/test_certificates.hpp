// A certificate authority made at run time for TLS tests, and server certificates it signs. Clients trust it
// through SSL_CERT_FILE, set before their TLS context is created:
//
//   zt_testing::TrustTestCa trust;               // SSL_CERT_FILE -> the test CA, for this scope
//   FakeHttpServer server{{.tls = true}};        // serves a certificate for localhost and 127.0.0.1
//   HttpClient client;                           // trusts the server
#pragma once

#include <string>
#include <vector>

#include "zt_testing/env.hpp"

namespace zt_testing {

struct IssuedCertificate {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCertificates {
 public:
  // The process-wide test CA, made on first use; its PEM file is removed at exit.
  static const TestCertificates& instance();

  // Path of the CA certificate in PEM: the value for SSL_CERT_FILE.
  const std::string& ca_file() const noexcept { return ca_file_; }
  const std::string& ca_pem() const noexcept { return ca_pem_; }
  // A server certificate for `names` (DNS names and IP addresses) signed by the CA.
  IssuedCertificate issue(const std::vector<std::string>& names) const;

  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

 private:
  TestCertificates();
  std::string ca_pem_;
  std::string ca_key_pem_;
  std::string ca_file_;
};

// Points SSL_CERT_FILE at the test CA for its lifetime.
class TrustTestCa {
 public:
  TrustTestCa();

 private:
  ScopedEnv env_;
};

}  // namespace zt_testing
