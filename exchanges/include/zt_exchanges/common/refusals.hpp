// A market's refusals as data: which operations of the REST interface it does not offer, and with which of the
// fixed texts each one fails (at once, without a request). `RestClientBase` (rest_client_base.hpp) answers every
// refused operation from this table, so a client writes only the operations it serves.
//
//   static constexpr common::Refusals kRefusals{{Operation::ReplaceOrder, common::kNotSupported},
//                                               {Operation::PlaceBatchOrder, common::kYetToImplement}};
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "zt_core/domain/exchanges/entities/exchange.hpp"
#include "zt_core/domain/exchanges/entities/order.hpp"
#include "zt_core/error.hpp"

namespace zt_exchanges::common {

// The operations of the REST interface a market may refuse, in the interface's order. `get_symbol_info` is not
// among them: every market serves it from the instrument list it loads.
enum class Operation : std::uint8_t {
  PlaceOrder,
  CancelOrder,
  CancelAllOrders,
  GetOrder,
  GetOpenOrders,
  GetOpenPositions,
  GetAccountBalance,
  ReplaceOrder,
  GetOrderBookSnapshot,
  GetFeeRate,
  GetAccountInfo,
  GetPositionInfo,
  GetFundingRate,
  PlaceBatchOrder,
  CancelBatchOrder,
  ReplaceBatchOrder,
};
inline constexpr std::size_t kOperationCount = static_cast<std::size_t>(Operation::ReplaceBatchOrder) + 1;

// "place_order", "get_order_book_snapshot": the operation's name in refusal texts.
[[nodiscard]] std::string_view operation_name(Operation operation);

struct Refusal {
  enum class Kind : std::uint8_t {
    Served,              // the client writes the operation itself
    NotSupported,        // "BybitInverse does not support replace_order"
    YetToImplement,      // "BybitSpot has yet to implement get_fee_rate"
    SpotHasNoPositions,  // "Rest API does not support get open positions!" (open positions only)
    PositionsNotFetched, // "okx_linear API does not support get open positions yet!" (open positions only)
    Fixed,               // `text`, as it stands
  };
  Kind kind = Kind::Served;
  std::string_view text;
};

inline constexpr Refusal kNotSupported{Refusal::Kind::NotSupported};
inline constexpr Refusal kYetToImplement{Refusal::Kind::YetToImplement};
inline constexpr Refusal kSpotHasNoPositions{Refusal::Kind::SpotHasNoPositions};
inline constexpr Refusal kPositionsNotFetched{Refusal::Kind::PositionsNotFetched};
// A venue's own fixed text ("OKX has no [cancel_all_orders]").
[[nodiscard]] constexpr Refusal refuse_with(std::string_view text) { return {Refusal::Kind::Fixed, text}; }

// One refusal per operation; an operation without a row is served. A table that names an operation twice, names
// one without a refusal, or gives an open-positions text to another operation does not compile.
class Refusals {
 public:
  struct Row {
    Operation operation;
    Refusal refusal;
  };

  constexpr Refusals() = default;
  consteval Refusals(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      Refusal& slot = by_operation_[static_cast<std::size_t>(row.operation)];
      if (slot.kind != Refusal::Kind::Served) throw "an operation is refused twice";
      if (row.refusal.kind == Refusal::Kind::Served) throw "a row must refuse its operation";
      const bool positions_text = row.refusal.kind == Refusal::Kind::SpotHasNoPositions ||
                                  row.refusal.kind == Refusal::Kind::PositionsNotFetched;
      if (positions_text && row.operation != Operation::GetOpenPositions)
        throw "the open-positions texts refuse get_open_positions only";
      slot = row.refusal;
    }
  }

  [[nodiscard]] constexpr const Refusal& operator[](Operation operation) const {
    return by_operation_[static_cast<std::size_t>(operation)];
  }
  [[nodiscard]] constexpr bool refuses(Operation operation) const {
    return (*this)[operation].kind != Refusal::Kind::Served;
  }

 private:
  std::array<Refusal, kOperationCount> by_operation_{};
};

// The error `refusal` gives for `operation` on `exchange` (the exchange's debug name or text form, as the kind
// says). A Served refusal gives the "has yet to implement" text: it is never asked for.
[[nodiscard]] zt_core::Error refusal_error(const Refusal& refusal,
                                           zt_core::domain::exchanges::entities::Exchange exchange,
                                           Operation operation);

// An order type the market's order route does not take, refused before anything is signed: "BinanceOption does
// not support Market orders".
[[nodiscard]] zt_core::Error order_type_refused(zt_core::domain::exchanges::entities::Exchange exchange,
                                                const zt_core::domain::exchanges::entities::OrderType& type);
// An order type a market's batch route does not take, though its single route does, refused before anything is
// signed: "KucoinSpot does not support Market orders in place_batch_order (order 1): place them one by one".
[[nodiscard]] zt_core::Error batch_order_type_refused(zt_core::domain::exchanges::entities::Exchange exchange,
                                                      std::size_t index,
                                                      const zt_core::domain::exchanges::entities::OrderType& type);

}  // namespace zt_exchanges::common
