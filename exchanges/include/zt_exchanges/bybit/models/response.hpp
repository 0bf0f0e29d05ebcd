// The envelopes of Bybit v5: `Response<T>` around every REST reply and `PrivateWsResponse<T>` around every
// private stream message. Both are read strictly: every key is required ("retExtInfo" and "time" included).
//
//   auto reply = json::from_str<Response<GetSpotSymbolResult>>(body);
//   auto frame = json::from_str<PrivateWsResponse<std::vector<Position>>>(text);
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "zt_core/json/model.hpp"
#include "zt_core/json/value.hpp"

namespace zt_exchanges::bybit::models {

template <class T>
struct Response {
  std::int32_t ret_code = 0;
  std::string ret_msg;
  T result{};
  std::map<std::string, zt_core::json::Value> ret_ext_info;  // kept as read, never interpreted
  std::uint64_t time = 0;                                    // Unix milliseconds

  bool operator==(const Response&) const = default;
};

template <class T>
struct PrivateWsResponse {
  std::string id;
  std::string topic;
  std::uint64_t creation_time = 0;  // Unix milliseconds
  T data{};                         // a list

  bool operator==(const PrivateWsResponse&) const = default;
};

}  // namespace zt_exchanges::bybit::models

template <class T>
struct zt_core::json::Describe<zt_exchanges::bybit::models::Response<T>> {
  using R = zt_exchanges::bybit::models::Response<T>;
  static constexpr std::string_view name = "Response";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, ret_code, "retCode"),
      ZT_JSON_FIELD(R, ret_msg, "retMsg"),
      ZT_JSON_FIELD(R, result),
      ZT_JSON_FIELD(R, ret_ext_info, "retExtInfo"),
      ZT_JSON_FIELD(R, time)};
};

template <class T>
struct zt_core::json::Describe<zt_exchanges::bybit::models::PrivateWsResponse<T>> {
  using R = zt_exchanges::bybit::models::PrivateWsResponse<T>;
  static constexpr std::string_view name = "PrivateWsResponse";
  static constexpr std::tuple fields{
      ZT_JSON_FIELD(R, id),
      ZT_JSON_FIELD(R, topic),
      ZT_JSON_FIELD(R, creation_time, "creationTime"),
      ZT_JSON_FIELD(R, data)};
};
