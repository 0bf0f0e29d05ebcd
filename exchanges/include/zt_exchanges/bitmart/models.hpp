// The envelope of every BitMart reply, spot and futures: {"code", "message", "trace", "data"}. The error handler
// has judged the code before a reply is read (1000 is success), so only "data" is the connector's; "message"
// and "trace" are kept as sent, and a reply that leaves them out still reads.
//
//   auto reply = zt_core::json::from_str<bitmart::models::Response<GetOrderResults>>(body);
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "zt_core/json/describe.hpp"

namespace zt_exchanges::bitmart::models {

template <class T>
struct Response {
  std::int32_t code = 0;
  std::string message;
  std::string trace;
  T data;
  bool operator==(const Response&) const = default;
};

}  // namespace zt_exchanges::bitmart::models

template <class T>
struct zt_core::json::Describe<zt_exchanges::bitmart::models::Response<T>> {
  using R = zt_exchanges::bitmart::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{ZT_JSON_FIELD(R, code), ZT_JSON_FIELD(R, message).default_if_missing(),
                                     ZT_JSON_FIELD(R, trace).default_if_missing(), ZT_JSON_FIELD(R, data)};
};
