// Certificate chains made at test time: a server certificate for the given names, issued by a root CA, by an
// intermediate CA, or by itself, so that the management client's trust is tested against chains of every shape.
#pragma once

#include <string>
#include <vector>

namespace management::testing {

struct CertChain {
  std::string root_pem;
  std::string chain_pem;  // what the server presents: its certificate, then the intermediate when there is one
  std::string key_pem;    // the server's private key
  std::string root_file;  // the root in a PEM file, for SSL_CERT_FILE; removed with the chain's directory at exit
};

enum class ChainShape {
  SignedByRoot,     // the server's certificate, issued by the root
  ViaIntermediate,  // the server's certificate and an intermediate issued by the root
  SelfSigned,       // the server's own certificate, which is also the root
};

CertChain make_cert_chain(const std::vector<std::string>& names, ChainShape shape);

}  // namespace management::testing
