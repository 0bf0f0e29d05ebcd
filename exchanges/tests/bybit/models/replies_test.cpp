// The strict readers of Bybit's v5 cancel and wallet-balance replies: what they take, and the first fault they
// name for what they refuse.
#include "zt_exchanges/bybit/models/replies.hpp"

#include <gtest/gtest.h>

#include <string>

#include "zt_core/json/write.hpp"

namespace bybit_test {
namespace {

namespace bm = zt_exchanges::bybit::models;

template <class Reply>
std::string outcome(const zt_core::json::Result<Reply>& reply) {
  return reply ? std::string{"ok"} : reply.error().to_string();
}

std::string cancel_reply(std::string_view members) { return "{" + std::string{members} + "}"; }

TEST(BybitReplyReaders, ReadTheCancelReply) {
  const std::string result = R"("result":{"orderId":"1","orderLinkId":""})";
  const std::string tail = R"("retExtInfo":{},"time":1672217377164)";
  struct Case {
    std::string body;
    std::string expected;  // "ok" or the reader's error
  };
  const Case cases[] = {
      {cancel_reply(R"("retCode":0,"retMsg":"OK",)" + result + "," + tail), "ok"},
      {cancel_reply(R"("time":1,"retExtInfo":{"a":[{"b":null}]},"x":{"y":[1]},)" + result +
                    R"(,"retMsg":"","retCode":-1)") + "\n",
       "ok"},
      {R"([0,"OK",["1",""],{},1])", "ok"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK","result":{},)" + tail), "missing field `orderId` at line 1 column 38"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK","result":null,)" + tail),
       "invalid type: null, expected struct CancelOrderResult at line 1 column 40"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK",)" + result + R"(,"time":1)"),
       "missing field `retExtInfo` at line 1 column 78"},
      {cancel_reply(R"("retCode":"0","retMsg":"OK",)" + result + "," + tail),
       "invalid type: string \"0\", expected i32 at line 1 column 14"},
      {cancel_reply(R"("retCode":2147483648,"retMsg":"OK",)" + result + "," + tail),
       "invalid value: integer `2147483648`, expected i32 at line 1 column 21"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK",)" + result + R"(,"retExtInfo":{},"time":-1)"),
       "invalid value: integer `-1`, expected u64 at line 1 column 94"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK",)" + result + R"(,"retExtInfo":{},"time":1.5)"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 95"},
      {cancel_reply(R"("retCode":0,"retCode":0,"retMsg":"OK",)" + result + "," + tail),
       "duplicate field `retCode` at line 1 column 22"},
      {cancel_reply(R"("RetCode":0,"retMsg":"OK",)" + result + "," + tail), "missing field `retCode` at line 1 column 106"},
      {R"([0,"OK"])", "invalid length 2, expected struct Response with 5 elements at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {cancel_reply(R"("retCode":0,"retMsg":"OK",)" + result + "," + tail) + "x", "trailing characters at line 1 column 107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(outcome(bm::read_cancel_reply(c.body)), c.expected);
  }
  auto kept = bm::read_cancel_reply(cases[1].body);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->ret_code, -1);
  EXPECT_EQ(zt_core::json::to_string(kept->ret_ext_info.at("a")), R"([{"b":null}])");
}

TEST(BybitReplyReaders, ReadTheBalanceReply) {
  const auto balance = [](std::string_view result) {
    return R"({"retCode":0,"retMsg":"OK","result":)" + std::string{result} + R"(,"retExtInfo":{},"time":1})";
  };
  EXPECT_EQ(outcome(bm::read_balance_reply(balance(R"({"list":[]})"))), "ok");
  EXPECT_EQ(outcome(bm::read_balance_reply(balance(R"([[]])"))), "ok");
  EXPECT_EQ(outcome(bm::read_balance_reply(balance(R"({"list":null})"))),
            "invalid type: null, expected a sequence at line 1 column 48");
  EXPECT_EQ(outcome(bm::read_balance_reply(balance(R"({"List":[]})"))), "missing field `list` at line 1 column 47");
  // An account that does not read is kept aside with the field that failed it, and the reply reads.
  auto partly = bm::read_balance_reply(balance(R"({"list":[{"coin":[]}]})"));
  ASSERT_TRUE(partly.has_value()) << outcome(partly);
  EXPECT_TRUE(partly->result.list.read.empty());
  ASSERT_EQ(partly->result.list.unread.size(), 1u);
  EXPECT_EQ(partly->result.list.unread[0].field, "accountType");
}

}  // namespace
}  // namespace bybit_test
