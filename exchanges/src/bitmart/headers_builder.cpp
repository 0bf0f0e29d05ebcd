// The BitMart headers: a content type and the API key (common/binance_family).
#include "zt_exchanges/bitmart/headers_builder.hpp"

namespace zt_exchanges::bitmart {

HeadersBuilderBitmart::HeadersBuilderBitmart(API api, std::string api_key, std::string_view api_secret,
                                             std::uint64_t recv_window_ms)
    : KeyHeadersBuilder{"BitMart", std::move(api_key), api_secret, recv_window_ms}, api_{api} {}

}  // namespace zt_exchanges::bitmart
