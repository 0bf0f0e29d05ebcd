// What the fake OKX service judges: one declared table per route of what OKX's v5 page documents (the tables in
// params/okx_params.cpp), and beside them the rules a table cannot state because they hang on the instrument an
// order names or on an id's form.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "params/declared_params.hpp"
#include "zt_testing/fake_http_server.hpp"

namespace okx_params {

// The routes the fake judges, each naming its page.
[[nodiscard]] const std::vector<declared_params::Route>& declared();

struct Refusal {
  std::string code;  // OKX's: "51000" "Parameter {name} error", "51205" "Reduce Only is not available", …
  std::string message;
  bool per_order = false;  // an order route's, which OKX reports in the order's "sCode" and "sMsg"
};

// The first rule the request breaks on a route the fake judges, or nullopt.
[[nodiscard]] std::optional<Refusal> judge(const zt_testing::RecordedRequest& request);

}  // namespace okx_params
