// A text made only when somebody reads it. A REST call's description ("Place order for OrderRequest { … }")
// reaches nothing but a log line or an error record, and most calls have neither: formatted on every call, it
// cost an order a tenth of its way to the socket.
//
//   Request{text::lazy_debug("Place order for ", request)}   // formatted only if a record needs it
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace zt_core::text {

class LazyText {
 public:
  LazyText() = default;
  LazyText(std::string text) : text_{std::move(text)} {}  // NOLINT: a ready text converts implicitly
  LazyText(std::string_view text) : text_{text} {}        // NOLINT
  LazyText(const char* text) : text_{text} {}             // NOLINT

  // `make` runs once, on the first read.
  template <class Make>
  [[nodiscard]] static LazyText of(Make make) {
    LazyText lazy;
    lazy.make_ = std::move(make);
    return lazy;
  }

  // Not thread-safe: a text is read where its call runs.
  [[nodiscard]] const std::string& get() const {
    if (make_) text_ = std::exchange(make_, nullptr)();
    return text_;
  }

 private:
  mutable std::string text_;
  mutable std::move_only_function<std::string()> make_;
};

}  // namespace zt_core::text
