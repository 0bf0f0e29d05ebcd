// Ids and debug texts of strategy requests and responses.
#include "kestrelia/strategy/request.hpp"

#include "zt_core/text/debug.hpp"

namespace kestrelia::strategy {

RequestId new_request_id() { return zt_core::utils::new_uuid_v4(); }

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
