// Ids and debug texts of strategy requests and responses.
#include "kestrelia/strategy/request.hpp"

#include <utility>

#include "zt_core/text/debug.hpp"

namespace kestrelia::strategy {

RequestId new_request_id() { return zt_core::utils::new_uuid_v4(); }

const OrderParams* StrategyRequest::placement() const {
  if (const auto* open = std::get_if<request::Open>(this)) return &open->params;
  if (const auto* order = std::get_if<request::Order>(this)) return &order->params;
  return nullptr;
}

OrderParams* StrategyRequest::placement() {
  return const_cast<OrderParams*>(std::as_const(*this).placement());
}

std::string_view StrategyRequest::name() const {
  return zt_core::json::Describe<StrategyRequest>::alternatives[index()].name;
}

std::string StrategyRequest::debug() const { return zt_core::text::debug(*this); }

std::string StrategyResponse::debug() const {
  return std::visit(
      [](const auto& r) {
        std::string out{r.kName};
        out += " { id: ";
        out += zt_core::utils::uuid_text(r.id);
        out += ", response: ";
        if (!r.response) {
          out += "Err(";
          zt_core::text::append_debug_str(out, r.response.error().text);
        } else if constexpr (std::is_void_v<typename std::remove_cvref_t<decltype(r.response)>::value_type>) {
          out += "Ok(()";
        } else {
          out += "Ok(";
          zt_core::text::debug_to(out, *r.response);
        }
        out += ") }";
        return out;
      },
      *this);
}

}  // namespace kestrelia::strategy

namespace zt_core::json {

void Codec<kestrelia::strategy::request::Open>::debug(const kestrelia::strategy::request::Open& open,
                                                      std::string& out) {
  using zt_core::text::debug_to;
  const kestrelia::strategy::OrderParams& entry = open.params;
  out += "Open { id: ";
  debug_to(out, open.id);
  out += ", side: ";
  debug_to(out, entry.side);
  out += ", quantity: ";
  debug_to(out, entry.quantity);
  out += ", limit: ";
  debug_to(out, entry.limit);
  out += ", take_profit: ";
  debug_to(out, open.take_profit);
  out += ", stop_loss: ";
  debug_to(out, open.stop_loss);
  out += ", symbol: ";
  debug_to(out, entry.symbol);
  out += ", client_order_id: ";
  debug_to(out, entry.client_order_id);
  out += " }";
}

}  // namespace zt_core::json
