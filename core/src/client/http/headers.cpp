// The ordered header multimap.
#include "zt_core/client/http/headers.hpp"

#include <algorithm>
#include <cstdint>

#include "../uri_chars.hpp"
#include "text/word_scan.hpp"

namespace zt_core::client::http {

namespace {

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view name) {
  std::string out(name.size(), '\0');
  std::transform(name.begin(), name.end(), out.begin(), lower);
  return out;
}

bool same_name(std::string_view stored, std::string_view name) noexcept {
  return stored.size() == name.size() &&
         std::equal(stored.begin(), stored.end(), name.begin(), [](char a, char b) { return a == lower(b); });
}

}  // namespace

Headers::Headers(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  // A signed request carries about eight fields: room for them at once, not four reallocations on the way.
  constexpr std::size_t kUsualFields = 8;
  if (fields_.empty()) fields_.reserve(kUsualFields);
  auto last = std::find_if(fields_.rbegin(), fields_.rend(), [&](const Field& f) { return same_name(f.name, name); });
  // rend().base() is begin(): a new name goes to the end, a known one right after its last value.
  const auto at = last == fields_.rend() ? fields_.end() : last.base();
  fields_.insert(at, Field{lowered(name), std::string{value}});
}

void Headers::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return same_name(f.name, name); });
  if (first == fields_.end()) {
    fields_.push_back(Field{lowered(name), std::string{value}});
    return;
  }
  first->value = value;
  fields_.erase(std::remove_if(std::next(first), fields_.end(), [&](const Field& f) { return same_name(f.name, name); }),
                fields_.end());
}

std::size_t Headers::erase(std::string_view name) {
  return std::erase_if(fields_, [&](const Field& f) { return same_name(f.name, name); });
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return same_name(f.name, name); });
  if (it == fields_.end()) return std::nullopt;
  return std::string_view{it->value};
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& f : fields_)
    if (same_name(f.name, name)) values.emplace_back(f.value);
  return values;
}

bool is_valid_header_name(std::string_view name) noexcept {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!detail::kTokenChars[c]) return false;
  return true;
}

bool is_valid_header_value(std::string_view value) noexcept {
  using namespace text::detail;
  const auto refused = [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; };
  // A signed request's values (keys, signatures, time stamps) are checked on every send, eight bytes at a time:
  // a word without a byte below 0x20 and without 0x7f passes whole; one with either (a tab among them, which
  // is allowed) is checked byte by byte.
  std::size_t i = 0;
  for (; i + 8 <= value.size(); i += 8) {
    const std::uint64_t word = load_word(value.data() + i);
    if (has_byte_below(word, 0x20) || has_byte(word, 0x7f))
      for (std::size_t j = i; j < i + 8; ++j)
        if (refused(static_cast<unsigned char>(value[j]))) return false;
  }
  for (; i < value.size(); ++i)
    if (refused(static_cast<unsigned char>(value[i]))) return false;
  return true;
}

}  // namespace zt_core::client::http
