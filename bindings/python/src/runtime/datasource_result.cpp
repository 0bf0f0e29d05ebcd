// DataSourceResult: an optional map from interval to candles, read as a fresh dict of fresh model objects.
#include <map>
#include <optional>
#include <vector>

#include <nanobind/nanobind.h>

#include "bridge/no_constructor.hpp"
#include "bridge/py_error.hpp"
#include "models/python.hpp"
#include "runtime/classes.hpp"

namespace nb = nanobind;

namespace kestrelia::runtime::binding {
namespace {

constexpr const char* kNoCandles = "No candles found";

struct DataSourceResult {
  std::optional<std::map<models::Interval, std::vector<models::Candle>>> candles;
};

nb::dict candles_of(const DataSourceResult& result) {
  if (!result.candles) bridge::throw_exception(kNoCandles);
  nb::dict out;
  for (const auto& [interval, candles] : *result.candles) out[models::to_python(interval)] = models::to_python(candles);
  return out;
}

}  // namespace

void define_datasource_result(nb::module_& module) {
  nb::class_<DataSourceResult>(module, "DataSourceResult", nb::type_slots(bridge::kNoConstructorSlots))
      .def_static("new", [] { return DataSourceResult{}; })
      .def("candles", &candles_of);
}

}  // namespace kestrelia::runtime::binding
