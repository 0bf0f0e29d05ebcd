// The forwarding task behind every unified listener: conversion, skipped bad messages, ending with either of its
// streams.
#include <gtest/gtest.h>

#include "zt_core/domain/exchanges/position_aggregator.hpp"

using zt_core::Result;

TEST(ForwardUnified, ConvertsSkipsBadMessagesAndEndsWithTheRawStream) {
  auto [raw_tx, raw_rx] = zt_core::sync::mpsc::unbounded<int>();
  auto unified = zt_core::domain::exchanges::forward_unified<int, std::string>(
      std::move(raw_rx), [](const int& n) -> Result<std::vector<std::string>> {
        if (n < 0) return zt_core::fail("negative");
        return std::vector<std::string>(static_cast<std::size_t>(n), "x");
      });
  ASSERT_TRUE(raw_tx.try_send(2));
  ASSERT_TRUE(raw_tx.try_send(-1));
  ASSERT_TRUE(raw_tx.try_send(1));
  { auto drop = std::move(raw_tx); }
  std::vector<std::size_t> sizes;
  while (auto list = zt_core::block_on(unified.recv())) sizes.push_back(list->size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 1}));
}

TEST(ForwardUnified, DroppedConsumerEndsTheTaskWhileNothingArrives) {
  auto [raw_tx, raw_rx] = zt_core::sync::mpsc::unbounded<int>();
  auto unified = zt_core::domain::exchanges::forward_unified<int, int>(
      std::move(raw_rx), [](const int& n) -> Result<std::vector<int>> { return std::vector<int>{n}; });
  ASSERT_TRUE(raw_tx.try_send(1));
  EXPECT_EQ(zt_core::block_on(unified.recv()), std::vector<int>{1});
  { auto drop = std::move(unified); }
  // The task lets go of the raw queue, so whatever feeds it learns that nobody listens any more.
  using namespace std::chrono_literals;
  EXPECT_EQ(zt_core::block_on(zt_core::with_timeout(5s, raw_tx.closed())), std::optional<bool>{true});
  EXPECT_FALSE(raw_tx.try_send(2).has_value());
}
