// Immortal<T>: an object kept alive to the process's end. The one rule: whatever an I/O thread may still touch at
// process exit lives in one. The runtime's I/O threads are never joined: when the process exits (Python's
// interpreter ending, a test binary's main returning) they may be in the middle of a step (a stream redialling, a
// reply being read, a line being logged) while exit runs the destructors of static objects. Whatever such a step
// reaches (the runtime, the log's sinks, the shared pace, the endpoint table, the TLS contexts, the shared empty
// row) must still be there, so it is never destroyed: an Immortal builds its object in place and has no destructor
// of its own, so it registers nothing with exit. OpenSSL's own state is kept to the end the same way (tls.cpp).
//
//   const RowPtr& Row::empty_row() {
//     static const Immortal<RowPtr> row{std::make_shared<const Row>(std::string{}, std::vector<Span>{})};
//     return *row;
//   }
//
// A function's static one is built on its first use, which any thread may make; one at namespace scope as the
// program starts. What it holds is reclaimed with the process.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace zt_core {

template <class T>
class Immortal {
 public:
  template <class... Args>
  explicit Immortal(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  [[nodiscard]] T& get() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  [[nodiscard]] const T& get() const noexcept { return *std::launder(reinterpret_cast<const T*>(storage_)); }
  [[nodiscard]] T& operator*() noexcept { return get(); }
  [[nodiscard]] const T& operator*() const noexcept { return get(); }
  [[nodiscard]] T* operator->() noexcept { return &get(); }
  [[nodiscard]] const T* operator->() const noexcept { return &get(); }

 private:
  alignas(T) std::byte storage_[sizeof(T)];
};

namespace detail {
struct DestroyedAtExit {
  ~DestroyedAtExit();
};
}  // namespace detail
// Nothing of it runs at exit, whatever it holds.
static_assert(std::is_trivially_destructible_v<Immortal<detail::DestroyedAtExit>>);

}  // namespace zt_core
