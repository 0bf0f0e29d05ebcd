// Parsing into the tape with Boost.JSON's basic_parser, and turning error anchors into line and column.
// On any parse failure the text is checked again by syntax_error, which words the failure as serde_json does.
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json/internal.hpp"

namespace zt_core::json {
namespace detail {

char* Arena::allocate(std::size_t n) {
  if (n > left_) {
    const std::size_t size = std::max<std::size_t>(n, 64 * 1024);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    next_ = chunks_.back().get();
    left_ = size;
  }
  char* p = next_;
  next_ += n;
  left_ -= n;
  return p;
}

const char* Arena::copy(std::string_view s) {
  if (s.empty()) return "";
  char* p = allocate(s.size());
  std::memcpy(p, s.data(), s.size());
  return p;
}

bool number_to_f64(std::string_view text, double& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool negative = first != last && *first == '-';
  auto [ptr, ec] = std::from_chars(first, last, out);
  if (ec == std::errc::result_out_of_range) {
    // Below the smallest subnormal the value is zero; above the largest double it has no f64.
    std::size_t i = negative ? 1 : 0;
    int magnitude = 0;  // decimal exponent of the first significant digit, roughly
    bool seen_point = false;
    bool significant = false;
    int lead = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
      const char c = text[i];
      if (c == '.') {
        seen_point = true;
      } else if (!significant && c == '0') {
        if (seen_point) --lead;
      } else if (!significant) {
        significant = true;
        if (!seen_point) ++lead;
      } else if (!seen_point) {
        ++lead;
      }
    }
    long long exp = 0;
    if (i < text.size()) {
      std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0), last, exp);
    }
    magnitude = static_cast<int>(std::clamp<long long>(exp + lead, -100000, 100000));
    if (!significant || magnitude <= 0) {
      out = negative ? -0.0 : 0.0;
      return true;
    }
    return false;
  }
  return ec == std::errc{} && ptr == last;
}

namespace {

// serde_json's recursion limit: the 128th nested array or object fails.
constexpr int kMaxDepth = 127;

class TapeBuilder {
 public:
  static constexpr std::size_t max_object_size = 0xffffffff;
  static constexpr std::size_t max_array_size = 0xffffffff;
  static constexpr std::size_t max_key_size = 0xffffffff;
  static constexpr std::size_t max_string_size = 0xffffffff;

  TapeBuilder(DocumentStorage& doc, std::string_view input)
      : doc_{doc}, entries_{doc.entries}, begin_{input.data()}, end_{input.data() + input.size()} {}

  bool on_document_begin(boost::json::error_code&) { return true; }
  bool on_document_end(boost::json::error_code&) { return true; }

  bool on_object_begin(boost::json::error_code& ec) { return open(Kind::Object, ec); }
  bool on_object_end(std::size_t n, boost::json::error_code&) { return close(n); }
  bool on_array_begin(boost::json::error_code& ec) { return open(Kind::Array, ec); }
  bool on_array_end(std::size_t n, boost::json::error_code&) { return close(n); }

  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) { return part(s); }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code&) { return string(s); }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) { return part(s); }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) { return string(s); }

  bool on_number_part(boost::json::string_view s, boost::json::error_code&) { return part(s); }
  bool on_int64(std::int64_t v, boost::json::string_view s, boost::json::error_code&) {
    if (v < 0) {
      Entry& e = push(Kind::Int);
      e.i = v;
    } else if (v == 0 && number_text(s).front() == '-') {
      // serde_json reads "-0" as the float -0.0.
      float_entry(number_text(s), false);
    } else {
      Entry& e = push(Kind::Uint);
      e.u = static_cast<std::uint64_t>(v);
    }
    pending_ = false;
    return true;
  }
  bool on_uint64(std::uint64_t v, boost::json::string_view, boost::json::error_code&) {
    Entry& e = push(Kind::Uint);
    e.u = v;
    pending_ = false;
    return true;
  }
  bool on_double(double d, boost::json::string_view s, boost::json::error_code&) {
    std::string_view text = number_text(s);
    bool out_of_range = false;
    if (!std::isfinite(d) || std::fabs(d) > 1.7e308) {
      double exact = 0;
      out_of_range = !number_to_f64(text, exact);
    }
    float_entry(text, out_of_range);
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    push(Kind::Bool).b = b;
    return true;
  }
  bool on_null(boost::json::error_code&) {
    push(Kind::Null);
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return true; }

 private:
  Entry& push(Kind kind) {
    Entry& e = entries_.emplace_back();
    e.kind = kind;
    e.flags = 0;
    e.unused = 0;
    e.n = 0;
    e.u = 0;
    return e;
  }
  bool open(Kind kind, boost::json::error_code& ec) {
    if (depth_ == kMaxDepth) {
      ec = boost::json::error::too_deep;
      return false;
    }
    stack_[depth_++] = static_cast<std::uint32_t>(entries_.size());
    push(kind);
    return true;
  }
  bool close(std::size_t n) {
    Entry& e = entries_[stack_[--depth_]];
    e.n = static_cast<std::uint32_t>(entries_.size());
    e.u = n;
    return true;
  }
  bool inside_input(boost::json::string_view s) const { return s.data() >= begin_ && s.data() + s.size() <= end_; }
  // Parts arrive for strings with escapes (decoded in the parser's buffer) and for split numbers.
  bool part(boost::json::string_view s) {
    if (!pending_) {
      scratch_.clear();
      pending_ = true;
    }
    scratch_.append(s.data(), s.size());
    return true;
  }
  bool string(boost::json::string_view s) {
    Entry& e = push(Kind::String);
    if (!pending_ && inside_input(s)) {
      e.text = s.data();
      e.n = static_cast<std::uint32_t>(s.size());
      return true;
    }
    if (!pending_) scratch_.clear();
    scratch_.append(s.data(), s.size());
    pending_ = false;
    e.text = doc_.arena.copy(scratch_);
    e.n = static_cast<std::uint32_t>(scratch_.size());
    e.flags = kDecoded;
    return true;
  }
  std::string_view number_text(boost::json::string_view s) {
    if (!pending_ && inside_input(s)) return {s.data(), s.size()};
    if (!pending_) scratch_.clear();
    scratch_.append(s.data(), s.size());
    pending_ = false;
    return {doc_.arena.copy(scratch_), scratch_.size()};
  }
  void float_entry(std::string_view text, bool out_of_range) {
    Entry& e = push(Kind::Float);
    e.text = text.data();
    e.n = static_cast<std::uint32_t>(text.size());
    if (out_of_range) {
      e.flags = kOutOfRange;
      doc_.tape.has_out_of_range = true;
    }
  }

  DocumentStorage& doc_;
  std::vector<Entry>& entries_;
  const char* begin_;
  const char* end_;
  std::uint32_t stack_[kMaxDepth];
  int depth_ = 0;
  bool pending_ = false;
  std::string scratch_;
};

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// Walks a valid JSON text counting tape entries (values and keys in document order) until `target` is passed.
class Locator {
 public:
  Locator(std::string_view input, std::uint32_t target) : s_{input}, target_{target} {}

  Span run() {
    value(skip_ws(s_, 0));
    return span_;
  }

 private:
  std::size_t value(std::size_t i) {
    const std::uint32_t me = count_++;
    const std::size_t begin = i;
    std::size_t end = i;
    switch (s_[i]) {
      case '"': end = string_end(i); break;
      case '{': end = object(i); break;
      case '[': end = array(i); break;
      case 't': case 'n': end = i + 4; break;
      case 'f': end = i + 5; break;
      default:
        while (end < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[end])) || s_[end] == '-' ||
                                   s_[end] == '+' || s_[end] == '.' || s_[end] == 'e' || s_[end] == 'E'))
          ++end;
    }
    if (me == target_) {
      span_ = {begin, end};
      done_ = true;
    }
    return end;
  }
  std::size_t string_end(std::size_t i) const {
    ++i;
    while (s_[i] != '"') i += s_[i] == '\\' ? 2 : 1;
    return i + 1;
  }
  std::size_t object(std::size_t i) {
    i = skip_ws(s_, i + 1);
    if (s_[i] == '}') return i + 1;
    while (!done_) {
      const std::uint32_t key = count_++;
      const std::size_t key_end = string_end(i);
      if (key == target_) {
        span_ = {i, key_end};
        done_ = true;
        return key_end;
      }
      i = skip_ws(s_, key_end) + 1;  // ':'
      i = skip_ws(s_, value(skip_ws(s_, i)));
      if (done_) return i;
      if (s_[i] == '}') return i + 1;
      i = skip_ws(s_, i + 1);  // ','
    }
    return i;
  }
  std::size_t array(std::size_t i) {
    i = skip_ws(s_, i + 1);
    if (s_[i] == ']') return i + 1;
    while (!done_) {
      i = skip_ws(s_, value(i));
      if (done_) return i;
      if (s_[i] == ']') return i + 1;
      i = skip_ws(s_, i + 1);
    }
    return i;
  }

  std::string_view s_;
  std::uint32_t target_;
  std::uint32_t count_ = 0;
  bool done_ = false;
  Span span_;
};

}  // namespace

Span locate(std::string_view input, std::uint32_t target) { return Locator{input, target}.run(); }

void position_of(std::string_view input, std::size_t offset, std::size_t& line, std::size_t& column) {
  offset = std::min(offset, input.size());
  line = 1 + static_cast<std::size_t>(std::count(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
  const std::size_t nl = input.substr(0, offset).rfind('\n');
  column = nl == std::string_view::npos ? offset : offset - nl - 1;
}

}  // namespace detail

Document::Document(std::unique_ptr<Impl> impl) noexcept : impl_{std::move(impl)} {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node Document::root() const& noexcept { return Node{&impl_->tape, 0, impl_->root_origin}; }

Result<Document> Document::parse(std::string_view text) { return parse_into(std::make_unique<Impl>(), text); }

// The text moves into the heap storage first: the tape then reads it where it stays, however the document moves.
Result<Document> Document::parse_owned(std::string text) {
  auto impl = std::make_unique<Impl>();
  impl->owned_text = std::move(text);
  const std::string_view kept = impl->owned_text;
  return parse_into(std::move(impl), kept);
}

Result<Document> Document::parse_into(std::unique_ptr<Impl> impl, std::string_view text) {
  impl->tape.input = text;
  impl->entries.reserve(text.size() / 8 + 16);
  boost::json::parse_options options;
  options.max_depth = 1024;  // our own limit (serde_json's) is checked by the builder
  boost::json::basic_parser<detail::TapeBuilder> parser{options, *impl, text};
  boost::json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec || used != text.size()) {
    return std::unexpected(detail::syntax_error(text, ec ? "unsupported JSON: " + ec.message() : "trailing characters"));
  }
  impl->tape.entries = impl->entries.data();
  return Document{std::move(impl)};
}

void Document::place(Error& error) const {
  if (error.anchor() == Anchor::None) return;
  const std::string_view input = impl_->tape.input;
  if (input.empty()) {
    error.set_anchor(0, Anchor::None);
    return;
  }
  const detail::Span span = detail::locate(input, error.anchor_entry());
  std::size_t at = span.end;
  switch (error.anchor()) {
    case Anchor::None: break;
    case Anchor::Begin: at = span.begin; break;
    case Anchor::Peek: at = span.begin + 1; break;
    case Anchor::End: break;
    case Anchor::EndWs: at = detail::skip_ws(input, at); break;
    case Anchor::EndMap:
      at = detail::skip_ws(input, at);
      if (at < input.size() && input[at] == '}') ++at;
      break;
    case Anchor::EndSeq:
      at = detail::skip_ws(input, at);
      if (at < input.size() && input[at] == ']') {
        ++at;
      } else if (at < input.size() && input[at] == ',') {
        at = detail::skip_ws(input, at + 1);
      }
      break;
  }
  std::size_t line = 0;
  std::size_t column = 0;
  detail::position_of(input, at, line, column);
  error.set_position(line, column);
}

}  // namespace zt_core::json
