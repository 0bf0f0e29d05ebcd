// The subscription record's debug text and keyed hash.
#include "zt_core/client/ws/messages.hpp"

#include <cstdint>
#include <random>

#include "zt_core/text/debug.hpp"

namespace zt_core::client::ws::messages {

namespace {

std::uint64_t process_key() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return key;
}

// A 64-bit mix (SplitMix64's finaliser) over the running state and each field's length and bytes.
std::uint64_t mix(std::uint64_t state, std::uint64_t value) noexcept {
  std::uint64_t z = state + 0x9e3779b97f4a7c15ULL + value;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t mix_text(std::uint64_t state, std::string_view text) noexcept {
  state = mix(state, text.size());
  for (unsigned char c : text) state = mix(state, c);
  return state;
}

}  // namespace

std::size_t SubscriptionMessageHash::operator()(const SubscriptionMessage& message) const noexcept {
  std::uint64_t state = process_key();
  state = mix_text(state, message.topic);
  state = mix_text(state, message.currency_pair.base);
  state = mix_text(state, message.currency_pair.quote);
  state = mix(state, message.params.size());
  for (const auto& [key, value] : message.params) state = mix_text(mix_text(state, key), value);
  return static_cast<std::size_t>(state);
}

std::string SubscriptionMessage::debug() const {
  std::string out = "SubscriptionMessage { topic: ";
  text::append_debug_str(out, topic);
  out += ", currency_pair: ";
  out += currency_pair.debug();
  out += ", params: {";
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) out += ", ";
    first = false;
    text::append_debug_str(out, key);
    out += ": ";
    text::append_debug_str(out, value);
  }
  out += "} }";
  return out;
}

}  // namespace zt_core::client::ws::messages
