// Token authentication of management calls and the status type the client reports.
#include "management/auth_interceptor.hpp"

#include <algorithm>
#include <array>

namespace management {

// Names are looked up by the code's number, which unary_call casts straight from gRPC's status
// code, so their order is fixed: 14 gives "Unavailable".
std::string_view status_code_name(StatusCode code) noexcept {
  static constexpr std::array<std::string_view, 17> kNames{
      "Ok", "Cancelled", "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound", "AlreadyExists",
      "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange", "Unimplemented",
      "Internal", "Unavailable", "DataLoss", "Unauthenticated"};
  // A negative code wraps to a huge index, so the single upper bound turns both -1 and 17 into
  // "Unknown".
  const auto index = static_cast<std::size_t>(code);
  return index < kNames.size() ? kNames[index] : "Unknown";
}

std::string Status::to_string() const {
  return "status: " + std::string{status_code_name(code)} + ", message: \"" + message + "\"";
}

zt_core::Error Status::to_error() const { return zt_core::Error::with_payload(to_string(), *this); }

void OutgoingRequest::set_metadata(std::string key, std::string value) {
  // Setting a key again replaces its value instead of sending two; keys are compared
  // case-sensitively.
  std::erase_if(metadata_, [&](const auto& entry) { return entry.first == key; });
  metadata_.emplace_back(std::move(key), std::move(value));
}

namespace {
// gRPC accepts only printable ASCII in a text metadata value and aborts the process on anything else.
bool is_metadata_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}
}  // namespace

std::expected<OutgoingRequest, Status> TokenAuthInterceptor::auth_interceptor(OutgoingRequest request) const {
  std::string value = "Token " + token_;
  // A token ending in a newline is refused here, and unary_call then returns this status before
  // anything is sent. The message leaves the token out.
  if (!is_metadata_value(value)) return std::unexpected(Status{StatusCode::Internal, "Failed to parse metadata"});
  request.set_metadata("authorization", std::move(value));
  return request;
}

RequestInterceptor TokenAuthInterceptor::as_request_interceptor() const {
  // Captures a copy, token included, because the callable runs later on a pool thread and may
  // outlive this object.
  return [self = *this](OutgoingRequest request) { return self.auth_interceptor(std::move(request)); };
}

}  // namespace management
