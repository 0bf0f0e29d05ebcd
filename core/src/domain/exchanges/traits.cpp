// The fixed refusal texts of unsupported connector operations.
#include "zt_core/domain/exchanges/traits.hpp"

namespace zt_core::domain::exchanges::traits {

Error does_not_support(Exchange exchange, std::string_view operation) {
  return Error{std::string{entities::debug_name(exchange)} + " does not support " + std::string{operation}};
}

Error has_yet_to_implement(Exchange exchange, std::string_view operation) {
  return Error{std::string{entities::debug_name(exchange)} + " has yet to implement " + std::string{operation}};
}

Error spot_has_no_positions() { return Error{"Rest API does not support get open positions!"}; }

Error positions_not_fetched(Exchange exchange) {
  return Error{std::string{entities::to_string(exchange)} + " API does not support get open positions yet!"};
}

}  // namespace zt_core::domain::exchanges::traits
