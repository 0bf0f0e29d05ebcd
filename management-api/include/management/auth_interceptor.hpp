// What runs on every management call just before it is sent: the outgoing request as the interceptor sees it,
// the status a refusal carries, and the interceptor that authenticates the call with the user's token.
//
//   management::TokenAuthInterceptor auth{token};
//   auto request = auth.auth_interceptor(management::OutgoingRequest{});   // "authorization: Token <token>"
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zt_core/error.hpp"

namespace management {

// gRPC's status codes, numbered as on the wire.
enum class StatusCode : std::uint8_t {
  Ok = 0, Cancelled = 1, Unknown = 2, InvalidArgument = 3, DeadlineExceeded = 4, NotFound = 5, AlreadyExists = 6,
  PermissionDenied = 7, ResourceExhausted = 8, FailedPrecondition = 9, Aborted = 10, OutOfRange = 11,
  Unimplemented = 12, Internal = 13, Unavailable = 14, DataLoss = 15, Unauthenticated = 16,
};

std::string_view status_code_name(StatusCode code) noexcept;

struct Status {
  StatusCode code = StatusCode::Unknown;
  std::string message;

  // "status: Internal, message: \"Failed to parse metadata\""
  std::string to_string() const;
  // The status as the general error, with the Status as its payload.
  zt_core::Error to_error() const;
};

// The metadata of a call about to be sent; the message itself is the client's business.
class OutgoingRequest {
 public:
  // Replaces every value held under `key` (lower case, as gRPC keys are).
  void set_metadata(std::string key, std::string value);
  const std::vector<std::pair<std::string, std::string>>& metadata() const noexcept { return metadata_; }

 private:
  std::vector<std::pair<std::string, std::string>> metadata_;
};

// Maps a request about to be sent to the request to send, or to the status the call then fails with.
using RequestInterceptor = std::function<std::expected<OutgoingRequest, Status>(OutgoingRequest)>;

class AuthInterceptor {
 public:
  virtual ~AuthInterceptor() = default;
  [[nodiscard]] virtual std::expected<OutgoingRequest, Status> auth_interceptor(OutgoingRequest request) const = 0;
};

// Sets "authorization" to "Token <token>". A token that cannot travel as a gRPC metadata value (a byte outside
// printable ASCII) refuses every call with Internal "Failed to parse metadata" instead: the gRPC library would
// abort the process on it.
class TokenAuthInterceptor final : public AuthInterceptor {
 public:
  explicit TokenAuthInterceptor(std::string_view token) : token_{token} {}

  [[nodiscard]] std::expected<OutgoingRequest, Status> auth_interceptor(OutgoingRequest request) const override;

  // The interceptor as the callable Management::with_interceptor takes; it holds its own copy of the token.
  RequestInterceptor as_request_interceptor() const;

 private:
  std::string token_;  // never logged or shown
};

}  // namespace management
