// An in-process management service on 127.0.0.1 (plain or TLS) that serves SecretService.GetSecretsByUser as
// raw bytes, so a test can answer with a real response, a malformed one, a status, or not at all. It records the
// "authorization" metadata of every call and checks that the request is the empty GetSecretsByUserRequest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "management/auth_interceptor.hpp"

namespace zt::management::services {
class GetSecretsByUserResponse;
}  // namespace zt::management::services

namespace management::testing {

struct ServerTls {
  std::string chain_pem;
  std::string key_pem;
};

class FakeManagementServer {
 public:
  // On `port`, or one of the system's choosing (0): a service back on the port of one that went down.
  explicit FakeManagementServer(std::optional<ServerTls> tls = std::nullopt, std::uint16_t port = 0);
  ~FakeManagementServer();
  FakeManagementServer(const FakeManagementServer&) = delete;
  FakeManagementServer& operator=(const FakeManagementServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>", or for TLS "https://<host>:<port>".
  std::string address(const std::string& host = "127.0.0.1") const;

  // What every following call answers.
  void respond_with(const zt::management::services::GetSecretsByUserResponse& response);
  void respond_with_bytes(std::string bytes);
  void respond_with_status(StatusCode code, std::string message);
  // Calls are held unanswered until the client gives up.
  void hold_calls();

  // The "authorization" value of each call received, in order ("" when the call had none).
  std::vector<std::string> authorizations() const;
  // The client's address of each call ("ipv4:127.0.0.1:<port>"): the calls of one channel share its connection.
  std::vector<std::string> peers() const;
  // Requests whose bytes were not an empty GetSecretsByUserRequest.
  int malformed_requests() const;

 private:
  struct State;
  class Service;
  std::shared_ptr<State> state_;
  std::unique_ptr<Service> service_;
  struct Runtime;
  std::unique_ptr<Runtime> runtime_;
};

// Whether this process still holds a TCP connection to 127.0.0.1:`port` open on its side: established, or closed by
// the peer and not yet by this process. A gRPC channel closes its end once it has seen its service go, and from
// then on no longer counts itself ready.
bool connected_to(std::uint16_t port);

}  // namespace management::testing
