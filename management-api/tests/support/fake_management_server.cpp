// The fake management service on gRPC's callback API with a raw (byte buffer) handler for GetSecretsByUser.
#include "support/fake_management_server.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <variant>

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>

#include "management/protos.hpp"
#include "zt/management/services.grpc.pb.h"

namespace management::testing {

namespace services = zt::management::services;

// Shared between the test, which sets the answer and reads the records, and gRPC's threads, which
// run the handler; the mutex guards all the other fields. The initial empty string is the encoding
// of an empty response, so a server that was told nothing replies OK without secrets.
struct FakeManagementServer::State {
  struct Hold {};
  struct Reply {
    grpc::StatusCode code;
    std::string message;
  };
  mutable std::mutex mutex;
  std::variant<std::string, Reply, Hold> answer{std::string{}};
  std::vector<std::string> authorizations;
  std::vector<std::string> peers;
  int malformed = 0;
};

namespace {

grpc::ByteBuffer to_buffer(const std::string& bytes) {
  grpc::Slice slice{bytes};
  return grpc::ByteBuffer{&slice, 1};
}

std::string from_buffer(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  (void)buffer.Dump(&slices);
  for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return bytes;
}

// Finishes only when the client cancels (its deadline passed) or the server shuts down.
class HeldReactor final : public grpc::ServerUnaryReactor {
 public:
  // Finish leads to OnDone, the last call gRPC makes on a reactor, so the object can delete itself
  // there and nowhere earlier.
  void OnCancel() override { Finish(grpc::Status::CANCELLED); }
  void OnDone() override { delete this; }
};

}  // namespace

class FakeManagementServer::Service final
    : public services::SecretService::WithRawCallbackMethod_GetSecretsByUser<services::SecretService::Service> {
 public:
  explicit Service(std::shared_ptr<State> state) : state_{std::move(state)} {}

  grpc::ServerUnaryReactor* GetSecretsByUser(grpc::CallbackServerContext* context, const grpc::ByteBuffer* request,
                                             grpc::ByteBuffer* response) override {
    // Held to the end of the handler, so that the records of one call stay together: the same
    // index in authorizations and peers belongs to the same call.
    std::unique_lock lock{state_->mutex};
    const auto& metadata = context->client_metadata();
    const auto found = metadata.find("authorization");
    // A call without the header adds an empty string, which keeps the two lists the same length.
    state_->authorizations.emplace_back(found == metadata.end() ? std::string{}
                                                                : std::string{found->second.data(), found->second.size()});
    state_->peers.push_back(context->peer());
    // The request has no fields: anything but zero bytes is a client fault.
    if (!from_buffer(*request).empty()) ++state_->malformed;
    // The answer is chosen when the call arrives. Setting another one later does not release a
    // call that is already held.
    if (std::holds_alternative<State::Hold>(state_->answer)) return new HeldReactor;
    // This reactor belongs to the call's context, so it is not deleted here, unlike HeldReactor.
    auto* reactor = context->DefaultReactor();
    if (const auto* reply = std::get_if<State::Reply>(&state_->answer)) {
      reactor->Finish(grpc::Status{reply->code, reply->message});
    } else {
      *response = to_buffer(std::get<std::string>(state_->answer));
      reactor->Finish(grpc::Status::OK);
    }
    return reactor;
  }

 private:
  std::shared_ptr<State> state_;
};

struct FakeManagementServer::Runtime {
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  bool tls = false;
};

FakeManagementServer::FakeManagementServer(std::optional<ServerTls> tls, std::uint16_t port)
    : state_{std::make_shared<State>()}, service_{std::make_unique<Service>(state_)},
      runtime_{std::make_unique<Runtime>()} {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (tls) {
    grpc::SslServerCredentialsOptions options;
    options.pem_key_cert_pairs.push_back({tls->key_pem, tls->chain_pem});
    credentials = grpc::SslServerCredentials(options);
    runtime_->tls = true;
  }
  grpc::ServerBuilder builder;
  // Port 0 lets the system pick a free one. The port actually bound is stored in runtime_->port by
  // the time BuildAndStart returns, and it stays 0 when binding fails.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &runtime_->port);
  builder.RegisterService(service_.get());
  runtime_->server = builder.BuildAndStart();
  if (!runtime_->server || runtime_->port == 0) throw std::runtime_error("the fake management server did not start");
}

FakeManagementServer::~FakeManagementServer() {
  // Held calls are cancelled at once instead of waited for.
  runtime_->server->Shutdown(std::chrono::system_clock::now());
  // Waits until the server has shut down, so that the service is not destroyed while gRPC can
  // still call it.
  runtime_->server->Wait();
}

std::uint16_t FakeManagementServer::port() const { return static_cast<std::uint16_t>(runtime_->port); }

std::string FakeManagementServer::address(const std::string& host) const {
  return (runtime_->tls ? "https://" : "http://") + host + ":" + std::to_string(runtime_->port);
}

void FakeManagementServer::respond_with(const services::GetSecretsByUserResponse& response) {
  respond_with_bytes(response.SerializeAsString());
}

// The bytes are sent exactly as given, so a test can also answer with something that is not a
// valid message.
void FakeManagementServer::respond_with_bytes(std::string bytes) {
  std::lock_guard lock{state_->mutex};
  state_->answer = std::move(bytes);
}

void FakeManagementServer::respond_with_status(StatusCode code, std::string message) {
  std::lock_guard lock{state_->mutex};
  // The code is carried over by its number, so both enums have to number their codes alike.
  state_->answer = State::Reply{static_cast<grpc::StatusCode>(code), std::move(message)};
}

void FakeManagementServer::hold_calls() {
  std::lock_guard lock{state_->mutex};
  state_->answer = State::Hold{};
}

std::vector<std::string> FakeManagementServer::authorizations() const {
  std::lock_guard lock{state_->mutex};
  return state_->authorizations;
}

std::vector<std::string> FakeManagementServer::peers() const {
  std::lock_guard lock{state_->mutex};
  return state_->peers;
}

int FakeManagementServer::malformed_requests() const {
  std::lock_guard lock{state_->mutex};
  return state_->malformed;
}

bool connected_to(std::uint16_t port) {
  // "sl local_address rem_address st ...", addresses as hex "0100007F:1F90"; 01 is ESTABLISHED, 08 CLOSE_WAIT.
  std::ifstream table{"/proc/self/net/tcp"};
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(port));
  while (std::getline(table, line)) {
    std::istringstream fields{line};
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && (state == "01" || state == "08")) return true;
  }
  return false;
}

}  // namespace management::testing
