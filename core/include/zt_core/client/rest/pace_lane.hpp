// Whose requests a REST client sends, for the pace of the address they share (see Pacer): the strategy's own go
// before its followers'.
#pragma once

namespace zt_core::client::rest {

enum class PaceLane {
  // The strategy's trader, or a trader a user drives directly.
  Own,
  // A copy-trading follower's account: it may fill the address's window only up to VenuePace::follower_share.
  Follower,
};

}  // namespace zt_core::client::rest
