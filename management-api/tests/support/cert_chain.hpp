// Certificate chains made at test time: a root CA, optionally an intermediate CA, and a server certificate for
// the given names, so that the management client's trust is tested against chains of every shape.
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

CertChain make_cert_chain(const std::vector<std::string>& names, bool with_intermediate);

}  // namespace management::testing
