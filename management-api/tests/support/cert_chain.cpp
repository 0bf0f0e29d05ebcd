// OpenSSL-built test chains: P-256 keys, CA certificates with key identifiers, a server certificate with
// subjectAltName entries for DNS names and IP addresses.
#include "support/cert_chain.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace management::testing {

namespace {

// The free function is a template argument, so the deleter holds no state. It has to return void,
// which is why Bio uses BIO_free_all and not BIO_free, which returns int.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string{"test chain: "} + what + " failed");
}

std::string to_pem(X509* cert) {
  Bio bio{BIO_new(BIO_s_mem())};
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating zero and goes away with
  // `bio`, so the text is copied by its size.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio{BIO_new(BIO_s_mem())};
  // Without a cipher or a passphrase the key is written unencrypted, so it loads without a prompt.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "writing a key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Values such as "hash" and "keyid:always" are computed from the certificates in this context:
  // the subject's public key and the issuer's key identifier.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "building an extension");
  // X509_add_ext stores a copy, so the extension built here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer` (itself when null) with `issuer_key`.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, bool ca,
                      const std::vector<std::string>& names) {
  Cert cert{X509_new()};
  check(cert != nullptr, "allocating a certificate");
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::random_device random;
  // Shifting 32 random bits up by 16 and setting the lowest bit gives a positive serial that is
  // never zero: a random 1 becomes 65537.
  ASN1_INTEGER_set_int64(X509_get_serialNumber(cert.get()), (static_cast<std::int64_t>(random()) << 16) | 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name must be in place before it is
  // copied as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string alt;
    for (const auto& n : names) {
      if (!alt.empty()) alt += ",";
      const bool ip = n.find_first_not_of("0123456789.") == std::string::npos;
      alt += (ip ? "IP:" : "DNS:") + n;
    }
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, alt);
  }
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing");
  return cert;
}

std::filesystem::path chain_directory() {
  // Created on the first call and removed with its files at exit. The process id in the name keeps
  // test programs that run at the same time apart.
  static const struct Directory {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("kestrelia-management-chains-" + std::to_string(::getpid()));
    Directory() { std::filesystem::create_directories(path); }
    ~Directory() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } directory;
  return directory.path;
}

}  // namespace

// `names` must not be empty, because its first entry becomes the certificate's common name.
CertChain make_cert_chain(const std::vector<std::string>& names, ChainShape shape) {
  CertChain chain;
  Key server_key{EVP_EC_gen("P-256")};
  if (shape == ChainShape::SelfSigned) {
    Cert server = make_certificate(server_key.get(), names.front(), nullptr, nullptr, false, names);
    chain.root_pem = to_pem(server.get());
    chain.chain_pem = chain.root_pem;
  } else {
    const bool with_intermediate = shape == ChainShape::ViaIntermediate;
    Key root_key{EVP_EC_gen("P-256")};
    Cert root = make_certificate(root_key.get(), "kestrelia management test root", nullptr, nullptr, true, {});
    Key intermediate_key{EVP_EC_gen("P-256")};
    Cert intermediate;
    if (with_intermediate)
      intermediate = make_certificate(intermediate_key.get(), "kestrelia management test intermediate", root.get(),
                                      root_key.get(), true, {});
    X509* issuer = with_intermediate ? intermediate.get() : root.get();
    EVP_PKEY* issuer_key = with_intermediate ? intermediate_key.get() : root_key.get();
    Cert server = make_certificate(server_key.get(), names.front(), issuer, issuer_key, false, names);
    chain.root_pem = to_pem(root.get());
    // The root is left out of what the server presents; a client has to trust it already, through
    // root_pem or root_file.
    chain.chain_pem = to_pem(server.get()) + (with_intermediate ? to_pem(intermediate.get()) : "");
  }
  chain.key_pem = to_pem(server_key.get());
  static std::atomic<int> counter{0};
  // The counter gives each chain its own file, root-0.pem, then root-1.pem, so a later chain does
  // not overwrite an earlier root.
  chain.root_file = (chain_directory() / ("root-" + std::to_string(counter++) + ".pem")).string();
  std::ofstream{chain.root_file, std::ios::binary} << chain.root_pem;
  return chain;
}

}  // namespace management::testing
