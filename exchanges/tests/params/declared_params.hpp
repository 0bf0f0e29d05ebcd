// What a venue documents for one route, written as data beside its fake: each parameter's name, type, whether it is
// required and its allowed values, and the combinations the venue documents it refuses. `breaks` judges a request
// against it and answers the first rule it breaks, so a fake refuses in its venue's error shape what the venue
// would, instead of each fake growing its own checks.
//
//   // Bybit "Place Order" (bybit-exchange.github.io/docs/v5/order/create-order)
//   static const declared_params::Route kCreate{
//       .method = "POST", .path = "/v5/order/create", .page = "v5/order/create-order",
//       .params = {{"orderType", Type::Text, true, {"Market", "Limit"}},
//                  {"timeInForce", Type::Text, false, {"GTC", "IOC", "FOK", "PostOnly"}},
//                  {"reduceOnly", Type::Boolean}},
//       .invalid = {{{is("orderType", {"Market"}), is("timeInForce", {"PostOnly", "FOK"})},
//                    "a market order takes GTC or IOC"},
//                   {{is("orderType", {"Limit"}), absent("price")}, "a limit order names its price"}}};
//   if (auto reason = declared_params::breaks(kCreate, request)) return bybit_error(10001, *reason);
//
// A table of routes: `declared_params::judge(kRoutes, request)` finds the request's route (a path segment written
// "{id}" matches any one segment) and judges it; a route no table declares is not judged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zt_testing/fake_http_server.hpp"

namespace declared_params {

// A parameter's type as it travels. In a JSON body each is its JSON kind (`Decimal` a string holding a decimal
// number, `Integer` a number without a fraction); in a query or form every value is text, so there `Integer` and
// `Number` are digits, `Boolean` is "true" or "false", and `List`/`Object` are JSON text.
enum class Type : unsigned char { Text, Integer, Decimal, Number, Boolean, Object, List, Any };

// Where a route's parameters travel. `Auto`: the query for GET and DELETE, the JSON body otherwise.
enum class Carrier : unsigned char { Auto, Json, Query, Form, QueryAndForm };

// What the venue does with a parameter it does not document: ignores it (most do) or refuses the request.
enum class Unknown : unsigned char { Ignored, Refused };

struct Shape;

struct Param {
  std::string name;
  Type type = Type::Text;
  bool required = false;
  std::vector<std::string> allowed{};  // empty: any value of its type; a boolean's are "true" and "false"
  // A `List`'s entries, each an object judged against this shape (a batch's orders); unset: not judged.
  std::shared_ptr<const Shape> entries{};
};

// One test of a combination: the parameter is present, absent, one of the values or none of them (a missing
// parameter is none of them). A value is compared as text: a JSON string without its quotes, a boolean as
// "true"/"false", a number as written.
struct Condition {
  enum class Test : unsigned char { Present, Absent, OneOf, NoneOf };
  std::string name;
  Test test = Test::Present;
  std::vector<std::string> values{};
};
[[nodiscard]] Condition present(std::string name);
[[nodiscard]] Condition absent(std::string name);
[[nodiscard]] Condition is(std::string name, std::vector<std::string> values);
[[nodiscard]] Condition is_not(std::string name, std::vector<std::string> values);

// A combination the venue documents as invalid: every condition holds. `reason` is the venue's rule, in words.
struct Combination {
  std::vector<Condition> when;
  std::string reason;
};

// What one object carries: a route's parameters, or each entry of a batch.
struct Shape {
  std::vector<Param> params;
  std::vector<Combination> invalid{};
  Unknown unknown = Unknown::Ignored;
};
// A `List` parameter whose entries are judged against `shape`.
[[nodiscard]] Param list_of(std::string name, bool required, Shape shape);

struct Route {
  std::string method;
  std::string path;
  std::string page;  // the venue's page the table is taken from
  std::vector<Param> params;
  std::vector<Combination> invalid{};
  Carrier carrier = Carrier::Auto;
  Unknown unknown = Unknown::Ignored;
  // The JSON body is itself a list, each entry judged against `params` and `invalid` (Gate.io's batches).
  bool body_is_list = false;
};

// The first rule the request breaks, in words that name the parameter ("timeInForce: \"GTX\" is not one of GTC,
// IOC, FOK, PostOnly"; a batch entry's as "request[1].timeInForce: …"); nullopt when it keeps them all. The method
// and path are not compared: `judge` picks the route.
[[nodiscard]] std::optional<std::string> breaks(const Route& route, const zt_testing::RecordedRequest& request);

// The route of `routes` the request is for (same method, path matched segment by segment), or nullptr.
[[nodiscard]] const Route* route_of(const std::vector<Route>& routes, const zt_testing::RecordedRequest& request);
// `breaks` against the request's route; nullopt when no route of the table is the request's.
[[nodiscard]] std::optional<std::string> judge(const std::vector<Route>& routes,
                                               const zt_testing::RecordedRequest& request);

// `text` as it may stand between the quotes of a JSON string: a reason put into a venue's error envelope.
[[nodiscard]] std::string json_escaped(std::string_view text);

}  // namespace declared_params
