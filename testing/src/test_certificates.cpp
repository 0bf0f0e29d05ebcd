// Run-time test CA built with the OpenSSL 3 API: a P-256 CA and leaf certificates with subjectAltName, so
// clients verify the fake servers exactly as they verify exchanges.
#include "zt_testing/test_certificates.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace zt_testing {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string{"test certificates: "} + what + " failed");
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio{BIO_new(BIO_s_mem())};
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  Bio bio{BIO_new(BIO_s_mem())};
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  return bio_text(bio.get());
}

Key read_key(const std::string& pem) {
  Bio bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  Key key{PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)};
  check(key != nullptr, "reading a key");
  return key;
}

Cert read_cert(const std::string& pem) {
  Bio bio{BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()))};
  Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)};
  check(cert != nullptr, "reading a certificate");
  return cert;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "building an extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name) {
  Cert cert{X509_new()};
  check(cert != nullptr, "allocating a certificate");
  X509_set_version(cert.get(), 2);
  std::random_device random;
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), (static_cast<std::int64_t>(random()) << 16) | 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kestrelia tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string subject_alt_names(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(name, ec);
    if (!text.empty()) text += ",";
    text += (ec ? "DNS:" : "IP:") + name;
  }
  return text;
}

}  // namespace

TestCertificates::TestCertificates() {
  Key key{EVP_EC_gen("P-256")};
  check(key != nullptr, "generating the CA key");
  Cert ca = new_certificate(key.get(), "kestrelia test CA");
  check(X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) == 1, "naming the CA");
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), key.get(), EVP_sha256()) > 0, "signing the CA");
  ca_pem_ = cert_pem(ca.get());
  ca_key_pem_ = key_pem(key.get());

  auto dir = std::filesystem::temp_directory_path() / ("kestrelia-test-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ca_file_ = (dir / "ca.pem").string();
  std::ofstream{ca_file_, std::ios::binary} << ca_pem_;
}

TestCertificates::~TestCertificates() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path{ca_file_}.parent_path(), ec);
}

const TestCertificates& TestCertificates::instance() {
  static const TestCertificates certificates;
  return certificates;
}

IssuedCertificate TestCertificates::issue(const std::vector<std::string>& names) const {
  check(!names.empty(), "issuing a certificate without names");
  Key ca_key = read_key(ca_key_pem_);
  Cert ca = read_cert(ca_pem_);
  Key key{EVP_EC_gen("P-256")};
  check(key != nullptr, "generating a server key");
  Cert cert = new_certificate(key.get(), names.front());
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get())) == 1, "naming the issuer");
  add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
  add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), ca.get(), NID_subject_alt_name, subject_alt_names(names));
  add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  check(X509_sign(cert.get(), ca_key.get(), EVP_sha256()) > 0, "signing a server certificate");
  return {cert_pem(cert.get()), key_pem(key.get())};
}

TrustTestCa::TrustTestCa() : env_{"SSL_CERT_FILE", TestCertificates::instance().ca_file()} {}

}  // namespace zt_testing
