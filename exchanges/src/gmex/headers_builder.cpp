// The GMEX headers: a content type and the API key, nothing computed per request.
#include "zt_exchanges/gmex/headers_builder.hpp"

namespace zt_exchanges::gmex::headers_builder {

zt_core::Result<void> HeadersBuilderGmex::add_headers(RequestBuilder& request,
                                                      const std::optional<ExtraHeaders>&) const {
  request.header("content-type", "application/json").header("api-key", api_key_);
  return {};
}

}  // namespace zt_exchanges::gmex::headers_builder
