// What the fake Gate.io service judges: one declared table per route of what Gate.io's API v4 page documents (the
// tables in params/gateio_params.cpp), and beside them the rules a table cannot state because they hang on a
// nested object or on an id's form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "params/declared_params.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace gateio_params {

// The routes the fake judges, each naming its page.
[[nodiscard]] const std::vector<declared_params::Route>& declared();

struct Refusal {
  std::string label;  // Gate.io's "label": "INVALID_PARAM_VALUE", "MISSING_REQUIRED_PARAM", …
  std::string message;
};

// The first rule the request breaks on a route the fake judges, or nullopt.
[[nodiscard]] std::optional<Refusal> judge(const zt_testing::RecordedRequest& request);

}  // namespace gateio_params
