// Market data: Candle and Trade. Neither has a constructor; the engine makes them.
#include "models/classes.hpp"
#include "models/tables.hpp"

namespace kestrelia::models::binding {

void define_market(nb::module_& module) {
  define_record<Candle>(module);
  define_record<Trade>(module);
}

}  // namespace kestrelia::models::binding
