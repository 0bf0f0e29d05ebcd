// The debug text of copy-trade updates.
#include "kestrelia/server/copy_trade_update.hpp"

#include "zt_core/text/debug.hpp"

namespace kestrelia::server {

std::string CopyTradeUpdate::debug() const { return zt_core::text::debug(*this); }

}  // namespace kestrelia::server
