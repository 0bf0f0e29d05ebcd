// Fixture loading and read helpers shared by the Bybit tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/json/read.hpp"
#include "zt_testing/support.hpp"

namespace bybit_test {

inline std::string fixture(std::string_view name) { return zt_testing::load_fixture("exchanges", "bybit", name); }

// "ok", or the reader's error with its position.
template <class T>
std::string read_error(std::string_view text) {
  auto r = zt_core::json::from_str<T>(text);
  return r ? std::string{"ok"} : r.error().to_string();
}

// One entry of a batch answer as Bybit writes it: its "list" record and, unless absent, its "retExtInfo" verdict.
struct BatchEntry {
  std::string symbol;
  std::string order_id;
  std::string order_link_id;
  std::optional<std::int64_t> code = 0;  // nullopt: "retExtInfo" holds no verdict for it
  std::string msg = {};                  // the verdict's text; "OK" for code 0 and "refused" otherwise when empty
};

// A batch answer of `category` (as the fixtures http_post_order_*_batch.json are written) holding `entries`.
inline std::string batch_answer(std::string_view category, const std::vector<BatchEntry>& entries) {
  std::string list, verdicts;
  for (const BatchEntry& e : entries) {
    list += std::string{list.empty() ? "" : ","} + R"({"category":")" + std::string{category} +
            R"(","symbol":")" + e.symbol + R"(","orderId":")" + e.order_id + R"(","orderLinkId":")" +
            e.order_link_id + R"(","createAt":""})";
    if (e.code)
      verdicts += std::string{verdicts.empty() ? "" : ","} + R"({"code":)" + std::to_string(*e.code) +
                  R"(,"msg":")" + (!e.msg.empty() ? e.msg : *e.code == 0 ? "OK" : "refused") + R"("})";
  }
  return R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + list + R"(]},"retExtInfo":{"list":[)" + verdicts +
         R"(]},"time":1713434200000})";
}

}  // namespace bybit_test
