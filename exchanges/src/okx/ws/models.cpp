// Conversions of the OKX private positions channel's records to unified positions.
#include "zt_exchanges/okx/ws/models.hpp"

#include <cmath>
#include <limits>

#include "zt_core/text/excerpt.hpp"
#include "zt_core/text/float.hpp"
#include "zt_core/utils/time.hpp"
#include "zt_exchanges/common/contracts.hpp"

namespace zt_exchanges::okx::ws_models {

namespace {

using entities::Exchange;
using entities::PositionMargin;
using entities::PositionSide;

zt_core::Result<const entities::UnifiedSymbolInfo*> symbol_info(const std::string& inst_id, Exchange exchange,
                                                                const common::SymbolInfoMap& symbols) {
  const auto it = symbols.find(inst_id);
  if (it == symbols.end())
    return zt_core::fail("Cannot find symbol info for " + zt_core::text::unquoted_excerpt(inst_id) + " in exchange " +
                         std::string{entities::to_string(exchange)});
  return &it->second;
}

// A size of 0 is a closed position on either side (OKX pushes a hedge side it closed with "pos" "0"); "net"
// follows the size's sign; any side OKX may add later is only accepted for an empty position.
zt_core::Result<PositionSide> side_of(const std::string& pos_side, double pos_qty) {
  if (pos_qty == 0) return PositionSide::Closed;
  if (pos_side == "net") return entities::one_way_side(pos_qty);
  if (pos_side == "long") return PositionSide::HedgeLong;
  if (pos_side == "short") return PositionSide::HedgeShort;
  return zt_core::fail("invalid position side: " + zt_core::text::unquoted_excerpt(pos_side));
}

zt_core::Result<PositionMargin> margin_of(const std::string& mgn_mode) {
  if (mgn_mode == "cross") return PositionMargin::Cross;
  if (mgn_mode == "isolated") return PositionMargin::Isolated;
  return zt_core::fail("invalid trade mode: " + zt_core::text::unquoted_excerpt(mgn_mode));
}

// OKX reports the initial margin in the field of the margin mode: "imr" for cross positions only, "margin" for
// isolated ones only.
template <class P>
std::optional<double> initial_margin_of(const P& position, PositionMargin margin) {
  return margin == PositionMargin::Isolated ? position.margin : position.imr;
}

// A millisecond time no date-time can hold fails the position rather than giving it a wrong time.
zt_core::Result<entities::DateTime> time_of(std::uint64_t u_time) {
  const auto out_of_range = [u_time] {
    return zt_core::fail("Position update time out of range: " + std::to_string(u_time) + " ms");
  };
  if (u_time > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return out_of_range();
  auto time = zt_core::utils::time::get_datetime_from_millis(static_cast<std::int64_t>(u_time));
  if (!time) return out_of_range();
  return *time;
}

// A count of contracts as the size the market's orders take: contracts × the contract value the instrument list
// gives (ctVal of a swap, ctMult of an option), in exact decimals. 10^-precision would be right only for a value
// of 1 or a power of ten below it: DOGE-USDT-SWAP's contract is 1000 DOGE, BTC-USD-SWAP's 100 USD.
zt_core::Result<double> size_of(double contracts, const std::string& inst_id, const entities::UnifiedSymbolInfo& info) {
  if (!info.quanto_multiplier) return zt_core::fail("No contract value for " + inst_id);
  return common::contracts_quantity(contracts, *info.quanto_multiplier);
}

// What both markets convert alike: the lookup, side, margin, time and the copied numbers.
template <class P>
zt_core::Result<std::pair<entities::UnifiedPosition, const entities::UnifiedSymbolInfo*>> common_part(
    const P& position, Exchange exchange, const common::SymbolInfoMap& symbols) {
  auto info = symbol_info(position.inst_id, exchange, symbols);
  if (!info) return zt_core::failed(info);
  auto side = side_of(position.pos_side, position.pos_qty);
  if (!side) return zt_core::failed(side);
  auto margin = margin_of(position.mgn_mode);
  if (!margin) return zt_core::failed(margin);
  auto time = time_of(position.u_time);
  if (!time) return zt_core::failed(time);
  entities::UnifiedPosition out;
  out.symbol = (*info)->symbol;
  out.value = position.notional_usd.value_or(0.0);
  out.entry_price = position.avg_price.value_or(0.0);
  out.unrealized_pnl = position.upl.value_or(0.0);
  out.leverage = position.lever.value_or(1.0);
  out.liquidation_price = position.liq_price.value_or(0.0);
  out.position_side = *side;
  out.margin = *margin;
  out.exchange = exchange;
  out.updated_time = *time;
  return std::pair{std::move(out), *info};
}

}  // namespace

zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position, Exchange exchange,
                                                        const common::SymbolInfoMap& symbols) {
  auto part = common_part(position, exchange, symbols);
  if (!part) return zt_core::failed(part);
  auto& [out, info] = *part;
  auto quantity = size_of(position.pos_qty, position.inst_id, *info);
  if (!quantity) return zt_core::failed(quantity);
  out.quantity = *quantity;
  out.initial_margin = initial_margin_of(position, *out.margin).value_or(0.0);
  return std::move(out);
}

}  // namespace zt_exchanges::okx::ws_models

namespace zt_exchanges::okx::option::ws::private_::models {

namespace {

// "USD-240329-500-C": the quote, the UTC delivery date, the strike as its shortest plain decimal and C or P.
zt_core::Result<std::string> option_quote(const std::string& quote, const entities::UnifiedOptionInfo& option) {
  auto date = zt_core::utils::time::format_option_date(option.delivery_time,
                                                      zt_core::utils::time::OptionDateFormat::YyMmDd);
  if (!date) return zt_core::failed(date);
  return quote + "-" + *date + "-" + zt_core::text::display_float(option.price) + "-" +
         (option.option_type == entities::OptionType::Call ? "C" : "P");
}

}  // namespace

zt_core::Result<entities::UnifiedPosition> into_unified(const Position& position, entities::Exchange exchange,
                                                        const common::SymbolInfoMap& symbols) {
  auto part = ws_models::common_part(position, exchange, symbols);
  if (!part) return zt_core::failed(part);
  auto& [out, info] = *part;
  // "pos", not "availPos": the position includes the contracts its pending close orders hold.
  auto quantity = ws_models::size_of(std::fabs(position.pos_qty), position.inst_id, *info);
  if (!quantity) return zt_core::failed(quantity);
  out.quantity = *quantity;
  // calculate_initial_margin: quantity × entry price ÷ leverage, a zero leverage included.
  const std::optional<double> reported = ws_models::initial_margin_of(position, *out.margin);
  out.initial_margin = reported ? *reported : out.quantity * out.entry_price / out.leverage;
  if (info->option_info) {
    auto quote = option_quote(out.symbol.quote, *info->option_info);
    if (!quote) return zt_core::failed(quote);
    out.symbol.quote = std::move(*quote);
  }
  return std::move(out);
}

}  // namespace zt_exchanges::okx::option::ws::private_::models
