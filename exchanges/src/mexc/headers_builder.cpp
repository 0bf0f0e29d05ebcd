// The MEXC headers: a content type and the API key (common/binance_family), under MEXC's own header on spot.
#include "zt_exchanges/mexc/headers_builder.hpp"

namespace zt_exchanges::mexc {

HeadersBuilderMexc::HeadersBuilderMexc(API api, std::string api_key, std::string_view api_secret,
                                       std::uint64_t recv_window_ms)
    : KeyHeadersBuilder{"MEXC", std::move(api_key), api_secret, recv_window_ms,
                        api == API::Spot ? kSpotKeyHeader : common::binance_family::kBinanceKeyHeader},
      api_{api} {}

}  // namespace zt_exchanges::mexc
