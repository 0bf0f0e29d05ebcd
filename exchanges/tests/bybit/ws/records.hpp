// JSON texts of the private stream's records, built from one complete set of members so that a test names only
// the member it changes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bybit_test {

using Members = std::vector<std::pair<std::string, std::string>>;  // key, raw JSON value

inline Members order_members() {
  return {{"category", R"("linear")"},        {"orderId", R"("o-1")"},          {"orderLinkId", R"("link-1")"},
          {"isLeverage", R"("")"},            {"blockTradeId", R"("")"},        {"symbol", R"("BTCUSDT")"},
          {"price", R"("30000.5")"},          {"qty", R"("0.01")"},             {"side", R"("Buy")"},
          {"positionIdx", "0"},               {"orderStatus", R"("New")"},      {"cancelType", R"("UNKNOWN")"},
          {"rejectReason", R"("EC_NoError")"}, {"avgPrice", R"("")"},            {"leavesQty", R"("0.01")"},
          {"leavesValue", R"("300.005")"},    {"cumExecQty", R"("0")"},         {"cumExecValue", R"("0")"},
          {"cumExecFee", R"("0")"},           {"timeInForce", R"("GTC")"},      {"orderType", R"("Limit")"},
          {"stopOrderType", R"("")"},         {"orderIv", R"("")"},             {"triggerPrice", R"("0.00")"},
          {"takeProfit", R"("")"},            {"stopLoss", R"("")"},            {"tpTriggerBy", R"("")"},
          {"slTriggerBy", R"("")"},           {"triggerDirection", "0"},        {"triggerBy", R"("")"},
          {"lastPriceOnCreated", R"("29999.9")"}, {"reduceOnly", "false"},       {"closeOnTrigger", "false"},
          {"smpType", R"("None")"},           {"smpGroup", "0"},                {"smpOrderId", R"("")"},
          {"createdTime", R"("1700000000000")"}, {"updatedTime", R"("1700000000123")"}};
}

inline Members execution_members() {
  return {{"category", R"("linear")"},     {"symbol", R"("BTCUSDT")"},   {"execFee", R"("0.0165")"},
          {"execId", R"("e-1")"},          {"execQty", R"("0.01")"},     {"execType", R"("Trade")"},
          {"execValue", R"("300")"},       {"execPrice", R"("30000")"},  {"isMaker", "false"},
          {"feeRate", R"("0.00055")"},     {"tradeIv", R"("")"},         {"markIv", R"("")"},
          {"blockTradeId", R"("")"},       {"markPrice", R"("30001")"},  {"indexPrice", R"("")"},
          {"underlyingPrice", R"("")"},    {"leavesQty", R"("0")"},      {"orderId", R"("o-1")"},
          {"orderLinkId", R"("link-1")"},  {"orderQty", R"("0.01")"},    {"orderPrice", R"("30000")"},
          {"orderType", R"("Market")"},    {"stopOrderType", R"("UNKNOWN")"}, {"side", R"("Buy")"},
          {"execTime", R"("1700000000456")"}, {"isLeverage", R"("0")"},  {"closedSize", R"("")"},
          {"seq", "4688002127"}};
}

// `members` with `key` set to `value` (added at the end when missing) or, for nullopt, removed.
inline Members with(Members members, const std::string& key, std::optional<std::string> value) {
  for (auto it = members.begin(); it != members.end(); ++it) {
    if (it->first != key) continue;
    if (value)
      it->second = *value;
    else
      members.erase(it);
    return members;
  }
  if (value) members.emplace_back(key, *value);
  return members;
}

inline std::string object(const Members& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  return out + "}";
}

inline std::string data_frame(const std::string& topic, const std::vector<std::string>& records) {
  std::string data;
  for (const auto& record : records) data += (data.empty() ? "" : ",") + record;
  return R"({"id":"f-1","topic":")" + topic + R"(","creationTime":1700000000789,"data":[)" + data + "]}";
}

}  // namespace bybit_test
