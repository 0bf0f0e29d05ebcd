// The one-pass reader of plain historical replies (see plain_rows.hpp).
#include "plain_rows.hpp"

#include <vector>

namespace kestrelia::datasource::detail {

namespace {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_{text} {}

  void skip_blank() noexcept {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
      ++at_;
  }
  // The next non-blank character is `c`, taken.
  bool take(char c) noexcept {
    skip_blank();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  // A string without escapes or control characters, its quotes taken; nullopt for any other.
  std::optional<std::string_view> string() noexcept {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    for (; at_ < text_.size(); ++at_) {
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c == '\\' || c < 0x20) return std::nullopt;
    }
    return std::nullopt;
  }
  bool at_end() noexcept {
    skip_blank();
    return at_ == text_.size();
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// One row object, its opening brace taken already.
std::optional<RowPtr> row(Scanner& scanner, std::vector<Row::Input>& fields) {
  fields.clear();
  if (scanner.take('}')) return Row::make(fields);
  do {
    auto name = scanner.string();
    if (!name || !scanner.take(':')) return std::nullopt;
    auto value = scanner.string();
    if (!value) return std::nullopt;
    fields.emplace_back(*name, *value);
  } while (scanner.take(','));
  if (!scanner.take('}')) return std::nullopt;
  return Row::make(fields);
}

// One topic's array, its opening bracket taken already.
bool rows(Scanner& scanner, TopicRows& out, std::vector<Row::Input>& fields) {
  if (scanner.take(']')) return true;
  do {
    if (!scanner.take('{')) return false;
    auto read = row(scanner, fields);
    if (!read) return false;
    out.push_back(std::move(*read));
  } while (scanner.take(','));
  return scanner.take(']');
}

}  // namespace

std::optional<RowsByTopic> read_plain_rows(std::string_view text) {
  Scanner scanner{text};
  RowsByTopic out;
  if (!scanner.take('{')) return std::nullopt;
  std::vector<Row::Input> fields;
  if (!scanner.take('}')) {
    do {
      auto topic = scanner.string();
      // The service's error object is told apart by its "_error" member: left to the general reader.
      if (!topic || *topic == "_error" || out.contains(*topic) || !scanner.take(':') || !scanner.take('['))
        return std::nullopt;
      if (!rows(scanner, out[std::string{*topic}], fields)) return std::nullopt;
    } while (scanner.take(','));
    if (!scanner.take('}')) return std::nullopt;
  }
  if (!scanner.at_end()) return std::nullopt;
  return out;
}

}  // namespace kestrelia::datasource::detail
