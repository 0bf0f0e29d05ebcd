// Position sides and margin modes: names and JSON forms.
#include "zt_core/domain/exchanges/entities/position.hpp"

#include "domain/exchanges/entities/internal/json_readers.hpp"
#include "zt_core/json/writer.hpp"

namespace zt_core::domain::exchanges::entities {

namespace {

using internal::Spelling;

const Spelling<PositionSide> kPositionSides[] = {
    {PositionSide::Closed, "Closed", {}},         {PositionSide::OneWayLong, "OneWayLong", {}},
    {PositionSide::OneWayShort, "OneWayShort", {}}, {PositionSide::HedgeLong, "HedgeLong", {}},
    {PositionSide::HedgeShort, "HedgeShort", {}},
};
const Spelling<PositionMargin> kPositionMargins[] = {
    {PositionMargin::Cross, "Cross", {}},
    {PositionMargin::Isolated, "Isolated", {}},
};

}  // namespace

std::string_view to_string(PositionSide side) noexcept { return internal::name_in(kPositionSides, side); }
std::string_view to_string(PositionMargin margin) noexcept { return internal::name_in(kPositionMargins, margin); }

}  // namespace zt_core::domain::exchanges::entities

namespace zt_core::json {

namespace entities = domain::exchanges::entities;
using entities::PositionMargin;
using entities::PositionSide;

Result<PositionSide> Codec<PositionSide>::read(Node node) {
  return entities::internal::read_spelled<entities::kPositionSides>(node, "PositionSide");
}
void Codec<PositionSide>::write(const PositionSide& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<PositionSide>::debug(const PositionSide& value, std::string& out) { out += entities::to_string(value); }

Result<PositionMargin> Codec<PositionMargin>::read(Node node) {
  return entities::internal::read_spelled<entities::kPositionMargins>(node, "PositionMargin");
}
void Codec<PositionMargin>::write(const PositionMargin& value, Writer& w) { w.string(entities::to_string(value)); }
void Codec<PositionMargin>::debug(const PositionMargin& value, std::string& out) {
  out += entities::to_string(value);
}

}  // namespace zt_core::json
