// The management client: one gRPC channel to the management service and the secret service's client over it.
// Every call runs on the client's own threads, under a deadline, after the request interceptor has passed it. A
// caller that asks again and again keeps one ManagementChannel and makes each call's client over it.
//
//   management::TokenAuthInterceptor auth{token};
//   auto client = co_await management::Management::with_interceptor(address, auth.as_request_interceptor());
//   if (!client) co_return std::unexpected(client.error());
//   auto response = co_await client->secret_service().get_secrets_by_user({});   // include management/protos.hpp
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "management/auth_interceptor.hpp"
#include "management/endpoint.hpp"
#include "zt_core/asio.hpp"
#include "zt_core/error.hpp"

namespace grpc {
class Channel;
}  // namespace grpc
namespace zt::management::services {
class GetSecretsByUserRequest;
class GetSecretsByUserResponse;
}  // namespace zt::management::services

namespace management {

// The threads every blocking wait of the process's management calls and connections runs on: a pool of their own,
// so that a service that holds its calls to their deadlines never holds up the process's other blocking work. A
// call's wait for one counts against its time limit from the moment it is made: one that finds none free in time,
// or whose caller gives up first, ends unsent and says that it waited for a thread.
inline constexpr std::size_t kBlockingThreads = 4;

struct ManagementConfig {
  EndpointConfig endpoint;
  // Bound on the first connection of the channel (TCP, TLS, HTTP/2), and on the wait for a thread before it.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds{10}};
  // Bound on one call from the moment it is made: waiting for a thread, for the channel to be ready and the
  // exchange itself.
  std::chrono::milliseconds call_timeout{std::chrono::seconds{30}};
};

class SecretServiceClient {
 public:
  SecretServiceClient(std::shared_ptr<grpc::Channel> channel, RequestInterceptor interceptor,
                      std::chrono::milliseconds call_timeout);

  // "/zt.management.services.SecretService/GetSecretsByUser". The error is a Status (payload): "Service was not
  // ready: …" (Unavailable), the interceptor's refusal, the server's status, or Internal with the decode error.
  [[nodiscard]] asio::awaitable<zt_core::Result<zt::management::services::GetSecretsByUserResponse>>
  get_secrets_by_user(zt::management::services::GetSecretsByUserRequest request) const;

 private:
  std::shared_ptr<grpc::Channel> channel_;
  RequestInterceptor interceptor_;
  std::chrono::milliseconds call_timeout_;
};

class ManagementChannel;

class Management {
 public:
  // Builds the endpoint (a certificate probe for https) and connects before returning. Errors start with
  // "transport error: ". A secure address whose probe failed is never connected in clear text.
  [[nodiscard]] static asio::awaitable<zt_core::Result<Management>> with_interceptor(
      std::string address, RequestInterceptor interceptor, ManagementConfig config = {});

  const SecretServiceClient& secret_service() const noexcept { return secret_service_; }

 private:
  friend class ManagementChannel;
  Management(std::shared_ptr<grpc::Channel> channel, RequestInterceptor interceptor, const ManagementConfig& config);

  std::shared_ptr<grpc::Channel> channel_;
  SecretServiceClient secret_service_;
};

// One channel to the management service for every call of a long-lived caller (a server asking for each of its
// users' secrets), each call with an interceptor of its own (the user's token). A channel per call would open a
// connection each time, and, once the last channel of the process is gone, start gRPC itself over again, which
// takes descriptors of its own. Safe to use from many tasks at once.
class ManagementChannel {
 public:
  explicit ManagementChannel(ManagementConfig config = {});

  // A client over the channel kept to `address`, made (and connected, as Management::with_interceptor connects)
  // on the first use, and again after a use for another address or one whose connection failed. Its errors are
  // those of Management::with_interceptor.
  [[nodiscard]] asio::awaitable<zt_core::Result<Management>> with_interceptor(std::string address,
                                                                              RequestInterceptor interceptor) const;

 private:
  struct Kept;
  ManagementConfig config_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace management
