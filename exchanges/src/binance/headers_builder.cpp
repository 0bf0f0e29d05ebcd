// The Binance headers: a content type and the API key, nothing computed per request (common/binance_family).
#include "zt_exchanges/binance/headers_builder.hpp"

namespace zt_exchanges::binance {

HeadersBuilderBinance::HeadersBuilderBinance(API api, std::string api_key, std::string_view api_secret,
                                             std::uint64_t recv_window_ms)
    : KeyHeadersBuilder{"Binance", std::move(api_key), api_secret, recv_window_ms}, api_{api} {}

}  // namespace zt_exchanges::binance
