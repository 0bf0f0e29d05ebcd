// The stop books of the venues whose markets keep stops apart from their plain orders, or list them only when
// asked: Gate.io futures ("price_orders"), KuCoin futures ("stopOrders") and Bybit (conditional orders).
#include "support/stop_books.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "bybit/fake_bybit.hpp"
#include "gateio/fake_gateio.hpp"
#include "kucoin/fake_kucoin.hpp"
#include "zt_core/json/read.hpp"
#include "zt_core/json/value.hpp"
#include "zt_core/json/write.hpp"

namespace market_fakes {

std::size_t StopBook::waiting() const {
  std::scoped_lock lock{mutex_};
  return stops_.size();
}

std::size_t StopBook::other_orders_cancelled() const {
  std::scoped_lock lock{mutex_};
  return others_;
}

std::string StopBook::place(const std::vector<std::string>& ids,
                            const std::function<std::string(const std::string&)>& record_of) {
  std::scoped_lock lock{mutex_};
  if (placed_ >= ids.size()) return {};
  const std::string& id = ids[placed_++];
  stops_.push_back(Stop{id, record_of(id)});
  return id;
}

std::vector<StopBook::Stop> StopBook::list() const {
  std::scoped_lock lock{mutex_};
  return stops_;
}

std::optional<StopBook::Stop> StopBook::take(const std::string& id) {
  std::scoped_lock lock{mutex_};
  const auto it = std::find_if(stops_.begin(), stops_.end(), [&](const Stop& stop) { return stop.id == id; });
  if (it == stops_.end()) return std::nullopt;
  Stop stop = std::move(*it);
  stops_.erase(it);
  return stop;
}

std::vector<StopBook::Stop> StopBook::take_all() {
  std::scoped_lock lock{mutex_};
  return std::exchange(stops_, {});
}

void StopBook::cancelled_other_order() {
  std::scoped_lock lock{mutex_};
  ++others_;
}

namespace {

using entities::Exchange;
using zt_core::json::Value;
using zt_testing::FakeReply;

std::optional<Value> body_of(const RecordedRequest& r) {
  auto body = zt_core::json::from_str<Value>(r.body);
  if (!body || !body->is_object()) return std::nullopt;
  return std::move(*body);
}

std::string text_of(const Value* value) { return value != nullptr && value->is_string() ? value->as_string() : ""; }

// A member sent as a JSON number or as its text, as its text; "" when missing.
std::string figure_of(const Value* value) {
  if (value == nullptr) return {};
  if (value->is_number()) return value->as_number().to_string();
  return text_of(value);
}

bool whole_number(const Value* value) {
  return value != nullptr && value->is_number() && !value->as_number().is_f64();
}

// A number of whole value, written with a fraction or without ("1000.0" reads as 1000 where the venue parses
// an integer leniently).
bool whole_value(const Value* value) {
  if (value == nullptr || !value->is_number()) return false;
  const double number = value->as_number().as_f64();
  return number == static_cast<double>(static_cast<long long>(number));
}

std::string joined(const std::vector<StopBook::Stop>& stops, std::string_view separator = ",") {
  std::string out;
  for (const auto& stop : stops) {
    if (!out.empty()) out += separator;
    out += stop.record;
  }
  return out;
}

// ---- Gate.io futures: "Create a price-triggered order", "List all auto orders", "Cancel a price-triggered
// order", "Cancel all open orders" of price_orders. A price-triggered order's number is counted apart from the
// plain orders': the book's first stop gets the number of a plain order the account also holds, which the plain
// cancel route would cancel.

constexpr std::string_view kGateSharedNumber = "15675394";

std::string gateio_record(const std::string& id, const Value& initial, const Value& trigger, std::string_view status) {
  return R"({"id":)" + id + R"(,"user":100000,"create_time":1546569968,"finish_time":0,"trade_id":0,"status":")" +
         std::string{status} + R"(","finish_as":"","reason":"","order_type":"","initial":{"contract":")" +
         text_of(initial.find("contract")) + R"(","size":)" + figure_of(initial.find("size")) + R"(,"price":")" +
         text_of(initial.find("price")) + R"(","tif":")" + text_of(initial.find("tif")) +
         R"(","text":"api","iceberg":0,"is_close":false,"is_reduce_only":)" +
         (initial.find("reduce_only") != nullptr ? "true" : "false") +
         R"(,"auto_size":""},"trigger":{"strategy_type":0,"price_type":2,"price":")" +
         text_of(trigger.find("price")) + R"(","rule":)" + figure_of(trigger.find("rule")) + R"(,"expiration":0}})";
}

// What Gate.io refuses of a price-triggered order: a contract, a whole size, prices as text, a market order
// other than "ioc", a rule other than 1 or 2.
std::optional<std::string> gateio_refusal(const Value& initial, const Value& trigger) {
  if (text_of(initial.find("contract")).empty()) return "initial.contract";
  if (!whole_number(initial.find("size"))) return "initial.size";
  const Value* price = initial.find("price");
  if (price == nullptr || !price->is_string()) return "initial.price";
  if (price->as_string() == "0" && text_of(initial.find("tif")) != "ioc") return "initial.tif";
  const Value* trigger_price = trigger.find("price");
  if (trigger_price == nullptr || !trigger_price->is_string()) return "trigger.price";
  const std::string rule = figure_of(trigger.find("rule"));
  if (rule != "1" && rule != "2") return "trigger.rule";
  return std::nullopt;
}

std::shared_ptr<StopBook> gateio_book(MarketFake& fake, const std::string& settle, std::string_view plain_fixture) {
  auto* venue = static_cast<gateio_test::FakeGateIo*>(fake.held.get());
  auto book = std::make_shared<StopBook>();
  const std::string base = "/api/v4/futures/" + settle;
  const std::vector<std::string> ids{std::string{kGateSharedNumber}, "15675395", "15675396"};
  const auto invalid = [](std::string what) { return gateio_test::gateio_error("INVALID_PARAM_VALUE", what); };
  venue->on("POST", base + "/price_orders", [book, ids, invalid](const RecordedRequest& r) {
    const auto body = body_of(r);
    const Value* initial = body ? body->find("initial") : nullptr;
    const Value* trigger = body ? body->find("trigger") : nullptr;
    if (initial == nullptr || trigger == nullptr) return invalid("initial and trigger are required");
    if (auto refused = gateio_refusal(*initial, *trigger)) return invalid("invalid " + *refused);
    const std::string id = book->place(ids, [&](const std::string& placed) {
      return gateio_record(placed, *initial, *trigger, "open");
    });
    return FakeReply::json(R"({"id":)" + id + "}", 201);
  });
  venue->on("GET", base + "/price_orders", [book, invalid](const RecordedRequest& r) {
    if (gateio_test::FakeGateIo::query_value(r.query, "status") != "open") return invalid("status");
    const auto offset = gateio_test::FakeGateIo::query_value(r.query, "offset");
    if (offset && *offset != "0") return FakeReply::json("[]");
    return FakeReply::json("[" + joined(book->list()) + "]");
  });
  for (const std::string& id : ids)
    venue->on("DELETE", base + "/price_orders/" + id, [book, id](const RecordedRequest&) {
      auto stop = book->take(id);
      if (!stop) return gateio_test::gateio_error("ORDER_NOT_FOUND", "Order not found", 404);
      std::string record = stop->record;
      record.replace(record.find(R"("status":"open")"), 15, R"("status":"finished")");
      return FakeReply::json(record);
    });
  venue->on("DELETE", base + "/price_orders", [book, invalid](const RecordedRequest& r) {
    if (!gateio_test::FakeGateIo::query_value(r.query, "contract")) return invalid("contract is required");
    return FakeReply::json("[" + joined(book->take_all()) + "]");
  });
  venue->on("GET", base + "/orders", [](const RecordedRequest&) { return FakeReply::json("[]"); });
  venue->on("DELETE", base + "/orders", [](const RecordedRequest&) { return FakeReply::json("[]"); });
  venue->on("DELETE", base + "/orders/" + std::string{kGateSharedNumber},
            [book, reply = fake.fixture(plain_fixture)](const RecordedRequest&) {
              book->cancelled_other_order();
              return FakeReply::json(reply);
            });
  return book;
}

// ---- KuCoin futures: a stop goes to POST /api/v1/orders with "stop", waits in "Get Untriggered Stop Order
// List" and not in the order list, is cancelled by DELETE /api/v1/orders/{id} ("including a stop order") and
// by DELETE /api/v1/stopOrders, not by DELETE /api/v1/orders.

std::string kucoin_ok(const std::string& data) { return R"({"code":"200000","data":)" + data + "}"; }

std::string kucoin_ids(const std::vector<StopBook::Stop>& stops) {
  std::string out;
  for (const auto& stop : stops) out += (out.empty() ? "\"" : ",\"") + stop.id + "\"";
  return kucoin_ok(R"({"cancelledOrderIds":[)" + out + "]}");
}

std::optional<std::string> kucoin_refusal(const Value& body) {
  const std::string stop = text_of(body.find("stop"));
  if (stop != "up" && stop != "down") return "stop";
  if (figure_of(body.find("stopPrice")).empty()) return "stopPrice";
  const std::string type_of_price = text_of(body.find("stopPriceType"));
  if (type_of_price != "TP" && type_of_price != "IP" && type_of_price != "MP") return "stopPriceType";
  if (text_of(body.find("symbol")).empty() || text_of(body.find("leverage")).empty()) return "symbol";
  if (!whole_value(body.find("size"))) return "size";
  const std::string type = text_of(body.find("type"));
  if (type != "limit" && type != "market") return "type";
  if (type == "limit" && figure_of(body.find("price")).empty()) return "price";
  return std::nullopt;
}

std::string kucoin_record(const std::string& id, const Value& body) {
  const std::string price = figure_of(body.find("price"));
  const std::string client_id = text_of(body.find("clientOid"));
  return R"({"id":")" + id + R"(","symbol":")" + text_of(body.find("symbol")) + R"(","type":")" +
         text_of(body.find("type")) + R"(","side":")" + text_of(body.find("side")) + R"(","price":)" +
         (price.empty() ? std::string{"null"} : "\"" + price + "\"") + R"(,"size":)" +
         std::to_string(static_cast<long long>(body.find("size")->as_number().as_f64())) +
         R"(,"value":"0","dealValue":"0","dealSize":0,"stp":"","stop":")" + text_of(body.find("stop")) +
         R"(","stopPriceType":")" + text_of(body.find("stopPriceType")) + R"(","stopTriggered":null,"stopPrice":")" +
         figure_of(body.find("stopPrice")) +
         R"(","timeInForce":"GTC","postOnly":false,"hidden":false,"iceberg":false,"leverage":")" +
         text_of(body.find("leverage")) +
         R"(","forceHold":false,"closeOrder":false,"visibleSize":null,"clientOid":)" +
         (client_id.empty() ? std::string{"null"} : "\"" + client_id + "\"") +
         R"(,"remark":null,"tags":null,"isActive":true,"cancelExist":false,"createdAt":1646294759000,)"
         R"("updatedAt":1646294759000,"endAt":null,"orderTime":null,"settleCurrency":"USDT","status":"open",)"
         R"("filledValue":"0","filledSize":0,"reduceOnly":false,"marginMode":"ISOLATED"})";
}

std::shared_ptr<StopBook> kucoin_book(MarketFake& fake) {
  auto* venue = static_cast<kucoin_spot_test::FakeKucoin*>(fake.held.get());
  auto book = std::make_shared<StopBook>();
  const std::vector<std::string> ids{"5cdfc138b21023a909e5ad60", "5cdfc138b21023a909e5ad61",
                                     "5cdfc138b21023a909e5ad62"};
  venue->on("POST", "/api/v1/orders", [book, ids](const RecordedRequest& r) {
    const auto body = body_of(r);
    if (!body) return kucoin_spot_test::kucoin_error("400100", "Parameter error", 400);
    if (auto refused = kucoin_refusal(*body))
      return kucoin_spot_test::kucoin_error("400100", "Parameter error: " + *refused, 400);
    const std::string id = book->place(ids, [&](const std::string& placed) { return kucoin_record(placed, *body); });
    return FakeReply::json(kucoin_ok(R"({"orderId":")" + id + R"("})"));
  });
  venue->on("GET", "/api/v1/orders", [](const RecordedRequest&) {
    return FakeReply::json(kucoin_ok(R"({"currentPage":1,"pageSize":1000,"totalNum":0,"totalPage":0,"items":[]})"));
  });
  venue->on("GET", "/api/v1/stopOrders", [book](const RecordedRequest& r) {
    const bool first = gateio_test::FakeGateIo::query_value(r.query, "currentPage").value_or("1") == "1";
    const auto stops = first ? book->list() : std::vector<StopBook::Stop>{};
    return FakeReply::json(kucoin_ok(R"({"currentPage":1,"pageSize":1000,"totalNum":)" +
                                     std::to_string(stops.size()) + R"(,"totalPage":1,"items":[)" + joined(stops) +
                                     "]}"));
  });
  for (const std::string& id : ids)
    venue->on("DELETE", "/api/v1/orders/" + id, [book, id](const RecordedRequest&) {
      auto stop = book->take(id);
      if (!stop) return kucoin_spot_test::kucoin_error("100004", "The order cannot be canceled.", 400);
      return FakeReply::json(kucoin_ids({*stop}));
    });
  // "Cancel order by clientOid" finds a waiting stop by the id it was placed with; it needs the symbol.
  venue->on("DELETE", "/api/v1/orders/client-order/" + std::string{kStopClientId}, [book](const RecordedRequest& r) {
    if (!gateio_test::FakeGateIo::query_value(r.query, "symbol"))
      return kucoin_spot_test::kucoin_error("400100", "Parameter error: symbol", 400);
    for (const auto& stop : book->list())
      if (stop.record.find(R"("clientOid":")" + std::string{kStopClientId} + "\"") != std::string::npos &&
          book->take(stop.id))
        return FakeReply::json(kucoin_ok(R"({"clientOid":")" + std::string{kStopClientId} + R"("})"));
    return kucoin_spot_test::kucoin_error("100004", "The order cannot be canceled.", 400);
  });
  venue->on("DELETE", "/api/v1/orders", [](const RecordedRequest&) { return FakeReply::json(kucoin_ids({})); });
  venue->on("DELETE", "/api/v1/stopOrders",
            [book](const RecordedRequest&) { return FakeReply::json(kucoin_ids(book->take_all())); });
  return book;
}

// ---- Bybit v5: conditional orders. On spot they are filed under "orderFilter" "StopOrder": a list, a cancel
// or a cancel-all without that filter reaches the plain orders only (a classic account's default); on the
// futures markets every route reaches them unless asked for "Order".

std::string bybit_ok(const std::string& result) {
  return R"({"retCode":0,"retMsg":"OK","result":)" + result + R"(,"retExtInfo":{},"time":1702617474601})";
}

std::string bybit_record(const std::string& id, const Value& body, bool spot) {
  const std::string type = text_of(body.find("orderType"));
  const std::string price = text_of(body.find("price"));
  return R"({"orderId":")" + id + R"(","orderLinkId":")" + text_of(body.find("orderLinkId")) +
         R"(","blockTradeId":"","symbol":")" + text_of(body.find("symbol")) + R"(","price":")" +
         (price.empty() ? std::string{"0"} : price) + R"(","qty":")" + text_of(body.find("qty")) + R"(","side":")" +
         text_of(body.find("side")) +
         R"(","isLeverage":"0","positionIdx":0,"orderStatus":"Untriggered","cancelType":"UNKNOWN",)"
         R"("rejectReason":"EC_NoError","avgPrice":"","leavesQty":")" +
         text_of(body.find("qty")) +
         R"(","leavesValue":"0","cumExecQty":"0","cumExecValue":"0","cumExecFee":"0","timeInForce":")" +
         (type == "Market" ? std::string{"IOC"} : text_of(body.find("timeInForce"))) + R"(","orderType":")" + type +
         R"(","stopOrderType":")" + (spot ? "tpslOrder" : "Stop") + R"(","orderIv":"","triggerPrice":")" +
         text_of(body.find("triggerPrice")) +
         R"(","takeProfit":"0","stopLoss":"0","tpTriggerBy":"","slTriggerBy":"","triggerDirection":)" +
         (spot ? std::string{"0"} : figure_of(body.find("triggerDirection"))) +
         R"(,"triggerBy":"LastPrice","lastPriceOnCreated":"29500","reduceOnly":false,"closeOnTrigger":false,)"
         R"("smpType":"None","smpGroup":0,"smpOrderId":"","tpslMode":"","tpLimitPrice":"","slLimitPrice":"",)"
         R"("placeType":"","createdTime":"1684738540559","updatedTime":"1684738540561"})";
}

std::shared_ptr<StopBook> bybit_book(MarketFake& fake, bool spot) {
  auto* venue = static_cast<bybit_test::FakeBybit*>(fake.held.get());
  auto book = std::make_shared<StopBook>();
  const std::vector<std::string> ids{"1900000000000000001", "1900000000000000002", "1900000000000000003"};
  // Whether a request with this "orderFilter" reaches the conditional orders.
  const auto reaches_stops = [spot](const std::string& filter) {
    return spot ? filter == "StopOrder" : filter != "Order";
  };
  const std::string category = spot ? "spot" : fake.market == Exchange::BybitInverse ? "inverse" : "linear";
  venue->on("POST", "/v5/order/create", [book, ids, spot](const RecordedRequest& r) {
    const auto body = body_of(r);
    if (!body || body->find("triggerPrice") == nullptr)
      return std::string{R"({"retCode":10001,"retMsg":"params error: the book takes stops only","result":{}})"};
    const std::string id = book->place(ids, [&](const std::string& placed) { return bybit_record(placed, *body, spot); });
    return bybit_ok(R"({"orderId":")" + id + R"(","orderLinkId":")" + text_of(body->find("orderLinkId")) + R"("})");
  });
  venue->on("GET", "/v5/order/realtime", [book, reaches_stops, category](const RecordedRequest& r) {
    const std::string filter = gateio_test::FakeGateIo::query_value(r.query, "orderFilter").value_or("");
    const auto stops = reaches_stops(filter) ? book->list() : std::vector<StopBook::Stop>{};
    return bybit_ok(R"({"category":")" + category + R"(","list":[)" + joined(stops) + R"(],"nextPageCursor":""})");
  });
  venue->on("POST", "/v5/order/cancel", [book, reaches_stops, spot](const RecordedRequest& r) {
    const auto body = body_of(r);
    const std::string filter = body ? text_of(body->find("orderFilter")) : "";
    std::string id = body ? text_of(body->find("orderId")) : "";
    if (id.empty() && body)
      for (const auto& stop : book->list())
        if (stop.record.find(R"("orderLinkId":")" + text_of(body->find("orderLinkId")) + "\"") != std::string::npos)
          id = stop.id;
    std::optional<StopBook::Stop> stop;
    if (reaches_stops(filter) && !id.empty()) stop = book->take(id);
    if (!stop)
      return spot ? std::string{R"({"retCode":170213,"retMsg":"Order does not exist.","result":{}})"}
                  : std::string{R"({"retCode":110001,"retMsg":"Order does not exist","result":{}})"};
    return bybit_ok(R"({"orderId":")" + stop->id + R"(","orderLinkId":""})");
  });
  venue->on("POST", "/v5/order/cancel-all", [book, reaches_stops](const RecordedRequest& r) {
    const auto body = body_of(r);
    const std::string filter = body ? text_of(body->find("orderFilter")) : "";
    std::string list;
    if (reaches_stops(filter))
      for (const auto& stop : book->take_all())
        list += std::string{list.empty() ? "" : ","} + R"({"orderId":")" + stop.id + R"(","orderLinkId":""})";
    return bybit_ok(R"({"list":[)" + list + R"(],"success":"1"})");
  });
  return book;
}

// ---- Binance spot, margin and COIN-M: a stop is an order of the plain route with its "stopPrice"
// (STOP_LOSS(_LIMIT) and TAKE_PROFIT(_LIMIT) on spot, STOP(_MARKET) and TAKE_PROFIT(_MARKET) on COIN-M), listed,
// cancelled and cancelled-all with the plain orders. The records follow the shape of the venue's documented
// replies (the fixtures), with the request's figures.

struct BinanceRoutes {
  std::string order;        // POST and DELETE
  std::string open_orders;  // GET
  std::string cancel_all;   // DELETE
  std::string_view placed_fixture, listed_fixture, cancelled_fixture;
  std::vector<std::string_view> stop_types;
  std::vector<std::string_view> limit_types;  // the stop types that need a price and a time in force
};

std::optional<std::string> param(const RecordedRequest& r, std::string_view key) {
  if (auto value = gateio_test::FakeGateIo::query_value(r.query, key)) return value;
  return gateio_test::FakeGateIo::query_value(r.body, key);
}

// `shape` (a reply record of the venue) with the figures of the order the request placed.
std::string binance_record(std::string_view shape, const std::string& id, const RecordedRequest& r,
                           std::string_view status) {
  auto record = zt_core::json::from_str<Value>(shape);
  if (!record || !record->is_object()) return "{}";
  auto& members = record->as_object();
  const auto put = [&](std::string_view key, Value value) {
    if (members.contains(key)) members.insert_or_assign(std::string{key}, std::move(value));
  };
  put("orderId", Value{std::stoull(id)});
  put("symbol", Value{param(r, "symbol").value_or("")});
  put("clientOrderId", Value{param(r, "newClientOrderId").value_or("stop-" + id)});
  put("origClientOrderId", Value{param(r, "newClientOrderId").value_or("stop-" + id)});
  put("price", Value{param(r, "price").value_or("0")});
  put("origQty", Value{param(r, "quantity").value_or("0")});
  put("executedQty", Value{"0"});
  put("side", Value{param(r, "side").value_or("")});
  put("type", Value{param(r, "type").value_or("")});
  put("origType", Value{param(r, "type").value_or("")});
  put("stopPrice", Value{param(r, "stopPrice").value_or("0")});
  put("timeInForce", Value{param(r, "timeInForce").value_or("GTC")});
  put("reduceOnly", Value{false});
  put("status", Value{status});
  return zt_core::json::to_string(*record);
}

std::string first_of(const std::string& fixture) {
  auto list = zt_core::json::from_str<Value>(fixture);
  if (!list || !list->is_array() || list->as_array().empty()) return "{}";
  return zt_core::json::to_string(list->as_array().front());
}

std::shared_ptr<StopBook> binance_book(MarketFake& fake, BinanceRoutes routes) {
  auto book = std::make_shared<StopBook>();
  const std::vector<std::string> ids{"9001", "9002", "9003"};
  const std::string placed = fake.fixture(routes.placed_fixture);
  const std::string listed = first_of(fake.fixture(routes.listed_fixture));
  const std::string cancelled = fake.fixture(routes.cancelled_fixture);
  // Every stop's request, by id: the list and cancel records are made from it.
  auto requests = std::make_shared<std::map<std::string, RecordedRequest>>();
  auto guard = std::make_shared<std::mutex>();
  fake.on("POST", routes.order, [=](const RecordedRequest& r) {
    const std::string type = param(r, "type").value_or("");
    const bool stop = std::find(routes.stop_types.begin(), routes.stop_types.end(), type) != routes.stop_types.end();
    const bool limit = std::find(routes.limit_types.begin(), routes.limit_types.end(), type) != routes.limit_types.end();
    if (!stop || !param(r, "stopPrice") || !param(r, "quantity") ||
        (limit && (!param(r, "price") || !param(r, "timeInForce"))))
      return std::string{R"({"code":-1102,"msg":"Mandatory parameter was not sent, was empty/null, or malformed."})"};
    const std::string id = book->place(ids, [&](const std::string& placed_id) {
      std::scoped_lock lock{*guard};
      requests->insert_or_assign(placed_id, r);
      return binance_record(listed, placed_id, r, "NEW");
    });
    std::scoped_lock lock{*guard};
    return binance_record(placed, id, requests->at(id), "NEW");
  });
  fake.on("GET", routes.open_orders, [=](const RecordedRequest&) { return "[" + joined(book->list()) + "]"; });
  // "Cancel order" names the order by "orderId" or by the "origClientOrderId" it was placed with.
  fake.on("DELETE", routes.order, [=](const RecordedRequest& r) {
    std::string id = param(r, "orderId").value_or("");
    if (const auto client_id = param(r, "origClientOrderId"); id.empty() && client_id) {
      std::scoped_lock lock{*guard};
      for (const auto& [placed_id, placed] : *requests)
        if (param(placed, "newClientOrderId") == client_id) id = placed_id;
    }
    auto stop = book->take(id);
    if (!stop) return std::string{R"({"code":-2011,"msg":"Unknown order sent."})"};
    std::scoped_lock lock{*guard};
    return binance_record(cancelled, stop->id, requests->at(stop->id), "CANCELED");
  });
  fake.on("DELETE", routes.cancel_all, [=](const RecordedRequest&) {
    std::string out;
    const auto stops = book->take_all();
    std::scoped_lock lock{*guard};
    for (const auto& stop : stops)
      out += (out.empty() ? "" : ",") + binance_record(cancelled, stop.id, requests->at(stop.id), "CANCELED");
    return "[" + out + "]";
  });
  return book;
}

}  // namespace

std::shared_ptr<StopBook> serve_stop_book(MarketFake& fake) {
  switch (fake.market) {
    case Exchange::GateIoLinear: return gateio_book(fake, "usdt", "http_delete_api_v4_futures_usdt_orders_id.json");
    case Exchange::GateIoInverse: return gateio_book(fake, "btc", "http_delete_api_v4_futures_btc_orders_id.json");
    case Exchange::KucoinLinear:
    case Exchange::KucoinInverse: return kucoin_book(fake);
    case Exchange::BybitSpot:
    case Exchange::BybitSpotMargin: return bybit_book(fake, true);
    case Exchange::BybitLinear:
    case Exchange::BybitInverse: return bybit_book(fake, false);
    case Exchange::BinanceSpot:
      return binance_book(fake, {"/api/v3/order", "/api/v3/openOrders", "/api/v3/openOrders",
                                 "http_post_api_v3_order_spot.json", "http_get_api_v3_openOrders_spot.json",
                                 "http_delete_api_v3_order_spot.json",
                                 {"STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT"},
                                 {"STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"}});
    case Exchange::BinanceSpotMargin:
      return binance_book(fake, {"/sapi/v1/margin/order", "/sapi/v1/margin/openOrders", "/sapi/v1/margin/openOrders",
                                 "http_post_sapi_v1_margin_order_spot_margin.json",
                                 "http_get_sapi_v1_margin_openOrders_spot_margin.json",
                                 "http_delete_sapi_v1_margin_order_spot_margin.json",
                                 {"STOP_LOSS", "STOP_LOSS_LIMIT", "TAKE_PROFIT", "TAKE_PROFIT_LIMIT"},
                                 {"STOP_LOSS_LIMIT", "TAKE_PROFIT_LIMIT"}});
    case Exchange::BinanceInverse:
      return binance_book(fake, {"/dapi/v1/order", "/dapi/v1/openOrders", "/dapi/v1/allOpenOrders",
                                 "http_post_dapi_v1_order_inverse.json", "http_get_dapi_v1_openOrders_inverse.json",
                                 "http_delete_dapi_v1_order_inverse.json",
                                 {"STOP", "STOP_MARKET", "TAKE_PROFIT", "TAKE_PROFIT_MARKET"}, {"STOP", "TAKE_PROFIT"}});
    default: return nullptr;
  }
}

}  // namespace market_fakes
