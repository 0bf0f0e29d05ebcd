// Per-thread random source. A generator copied into a child by fork() would hand the child the parent's next
// draws (and so the same client order ids); a fork handler makes every thread reseed before its next draw.
#include "zt_core/utils/random.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "utils/internal/thread_rng.hpp"

namespace zt_core::utils {

namespace detail {

namespace {

std::atomic<std::uint64_t> fork_generation{0};

void after_fork_in_child() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

void seed(std::mt19937& engine) {
  std::random_device device;
  std::array<std::uint32_t, 8> words{};
  for (auto& word : words) word = device();
  std::seed_seq sequence(words.begin(), words.end());
  engine.seed(sequence);
}

}  // namespace

std::mt19937& thread_rng() {
  [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, &after_fork_in_child);
  struct State {
    std::mt19937 engine;
    std::uint64_t generation = ~std::uint64_t{0};
  };
  thread_local State state;
  const auto generation = fork_generation.load(std::memory_order_relaxed);
  if (state.generation != generation) {
    seed(state.engine);
    state.generation = generation;
  }
  return state.engine;
}

}  // namespace detail

std::string random_alphanumeric(std::size_t count) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  auto& engine = detail::thread_rng();
  std::string out;
  out.reserve(count);
  while (out.size() < count) {
    // The top 6 bits pick a character; the two values above 61 are drawn again, so each of the 62 is equally likely.
    const auto index = static_cast<std::uint32_t>(engine()) >> 26;
    if (index < 62) out.push_back(kAlphabet[index]);
  }
  return out;
}

}  // namespace zt_core::utils
