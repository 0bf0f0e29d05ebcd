// The Zoomex query signer and the fixed header sets of the two markets.
#include "zt_exchanges/zoomex/headers_builder.hpp"

#include "zt_core/utils/time.hpp"

namespace zt_exchanges::zoomex {

zt_core::Result<zt_core::client::Uri> QuerySigner::sign(std::string_view base_url, std::string_view path,
                                                        common::Params& params) const {
  auto now = zt_core::utils::time::get_current_milliseconds();
  if (!now) return zt_core::fail("The system clock is not properly set");
  return sign_at(base_url, path, params, *now);
}

zt_core::Result<zt_core::client::Uri> QuerySigner::sign_at(std::string_view base_url, std::string_view path,
                                                           common::Params& params, std::uint64_t now_ms) const {
  params.insert_or_assign("api_key", api_key_);
  params.insert_or_assign("timestamp", std::to_string(now_ms));
  params.insert_or_assign("recv_window", std::to_string(recv_window_ms_));
  common::SignedQuery query{path};
  query.add_all(params);
  return std::move(query).sign(base_url, mac_, "sign");
}

zt_core::Result<void> HeadersBuilderZoomex::add_headers(RequestBuilder& request,
                                                        const std::optional<ExtraHeaders>&) const {
  if (api_ == API::LinearContract) {
    request.header("X-BAPI-SIGN-TYPE", "2")
        .header("X-BAPI-API-KEY", "")
        .header("X-BAPI-API-TIMESTAMP", "")
        .header("X-BAPI-API-SIGN", "")
        .header("X-BAPI-API-RECV-WINDOW", "");
  } else {
    request.header("Content-Type", "application/x-www-form-urlencoded");
  }
  return {};
}

}  // namespace zt_exchanges::zoomex
