// The parsed form of a JSON text: a Document owns a flat tape of entries in document order that keeps member
// order, duplicate keys and the written form of every number; a Node is a cheap handle to one value in it.
// Readers (json/read.hpp) take a Node. The Document borrows the text it parsed: keep the text alive as long.
//
//   auto doc = json::Document::parse(R"({"retCode":0,"result":{"list":[]}})");
//   if (!doc) return std::unexpected(doc.error());
//   json::Node list = doc->root().find("result").find("list");   // invalid Node when absent
//   for (json::Node row : list.elements()) { ... }
#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "zt_core/json/error.hpp"

namespace zt_core::json {

class Value;

// Integer kinds follow serde_json: a non-negative integer is Uint, a negative one Int; a number written with a
// fraction or an exponent, "-0", or an integer beyond 64 bits is Float.
enum class Kind : std::uint8_t { Null, Bool, Uint, Int, Float, String, Array, Object };

// Where the value being read comes from; it decides serde's small differences in messages and whether errors get
// a line and column:
// - Text: straight from the JSON text (serde_json::from_str);
// - Buffered: from members buffered by an internally tagged or untagged enum (serde's Content);
// - Value: from an in-memory json::Value (serde_json::from_value).
enum class Origin : std::uint8_t { Text, Buffered, Value };

namespace detail {

struct Entry {
  Kind kind;
  std::uint8_t flags;  // kDecoded, kOutOfRange
  std::uint16_t unused;
  std::uint32_t n;  // String, Float: byte length. Array, Object: index one past the last entry of the value.
  union {
    const char* text;  // String, Float
    std::uint64_t u;   // Uint, Array and Object (element / member count)
    std::int64_t i;    // Int
    bool b;            // Bool
  };
};
inline constexpr std::uint8_t kDecoded = 1;     // string text lives in the arena, not in the input
inline constexpr std::uint8_t kOutOfRange = 2;  // a Float beyond the range of f64

// The part of a parsed document that nodes read; the parser's state lives behind it in the source file.
struct Tape {
  const Entry* entries = nullptr;
  std::string_view input;            // the parsed text; empty for a document built from a Value
  bool has_out_of_range = false;     // some Float is beyond f64 (an error once a reader looks at it)
};

}  // namespace detail

class Node {
 public:
  Node() = default;

  bool valid() const noexcept { return tape_ != nullptr; }
  Kind kind() const noexcept { return e().kind; }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_number() const noexcept { return kind() == Kind::Uint || kind() == Kind::Int || kind() == Kind::Float; }

  // Accessors; each requires the matching kind.
  bool as_bool() const noexcept { return e().b; }
  std::uint64_t as_uint() const noexcept { return e().u; }
  std::int64_t as_int() const noexcept { return e().i; }
  std::string_view as_str() const noexcept { return {e().text, e().n}; }
  // The text of a Float as written ("1.50", "1e3").
  std::string_view number_text() const noexcept { return {e().text, e().n}; }
  // Elements of an Array, members of an Object.
  std::size_t size() const noexcept { return static_cast<std::size_t>(e().u) - (skip_ != 0 ? 1 : 0); }

  // serde's description of this value in "invalid type" messages.
  Unexpected unexpected() const noexcept;

  class Elements;
  class Members;
  struct Member;
  Elements elements() const noexcept;
  Members members() const noexcept;
  // The first member with this key, or an invalid Node.
  Node find(std::string_view key) const noexcept;
  // The element at `index`, or an invalid Node.
  Node at(std::size_t index) const noexcept;

  Origin origin() const noexcept { return origin_; }
  Node with_origin(Origin origin) const noexcept {
    Node n = *this;
    n.origin_ = origin;
    return n;
  }
  // The same value without one member or element (an internally tagged enum's tag), given by its tape index.
  Node without(std::uint32_t entry) const noexcept {
    Node n = *this;
    n.skip_ = entry;
    return n;
  }
  std::uint32_t entry() const noexcept { return index_; }
  std::uint32_t skipped_entry() const noexcept { return skip_; }
  const detail::Tape* tape() const noexcept { return tape_; }
  // Index one past this value's last tape entry.
  std::uint32_t next_entry() const noexcept {
    const detail::Entry& x = e();
    return (x.kind == Kind::Array || x.kind == Kind::Object) ? x.n : index_ + 1;
  }

  Node(const detail::Tape* tape, std::uint32_t index, Origin origin = Origin::Text, std::uint32_t skip = 0) noexcept
      : tape_{tape}, index_{index}, skip_{skip}, origin_{origin} {}

 private:
  const detail::Entry& e() const noexcept { return tape_->entries[index_]; }

  const detail::Tape* tape_ = nullptr;
  std::uint32_t index_ = 0;
  std::uint32_t skip_ = 0;  // tape index of a member key or element hidden from iteration; 0 for none
  Origin origin_ = Origin::Text;
};

struct Node::Member {
  Node key;  // a String node
  Node value;
  std::string_view name() const noexcept { return key.as_str(); }
};

class Node::Elements {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Node at, std::uint32_t skip) : at_{at}, skip_{skip} { step_over_skipped(); }
    Node operator*() const noexcept { return at_; }
    iterator& operator++() noexcept {
      at_ = Node{at_.tape(), at_.next_entry(), at_.origin()};
      step_over_skipped();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const noexcept { return at_.entry() == o.at_.entry(); }

   private:
    void step_over_skipped() noexcept {
      if (skip_ != 0 && at_.entry() == skip_) at_ = Node{at_.tape(), at_.next_entry(), at_.origin()};
    }
    Node at_;
    std::uint32_t skip_ = 0;
  };
  Elements(Node array) : array_{array} {}
  iterator begin() const noexcept {
    return {Node{array_.tape(), array_.entry() + 1, array_.origin()}, array_.skipped_entry()};
  }
  iterator end() const noexcept { return {Node{array_.tape(), array_.next_entry(), array_.origin()}, 0}; }

 private:
  Node array_;
};

class Node::Members {
 public:
  class iterator {
   public:
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(Node key, std::uint32_t skip) : key_{key}, skip_{skip} { step_over_skipped(); }
    Member operator*() const noexcept { return {key_, value()}; }
    iterator& operator++() noexcept {
      key_ = Node{key_.tape(), value().next_entry(), key_.origin()};
      step_over_skipped();
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const noexcept { return key_.entry() == o.key_.entry(); }

   private:
    Node value() const noexcept { return Node{key_.tape(), key_.entry() + 1, key_.origin()}; }
    void step_over_skipped() noexcept {
      if (skip_ != 0 && key_.entry() == skip_) key_ = Node{key_.tape(), value().next_entry(), key_.origin()};
    }
    Node key_;
    std::uint32_t skip_ = 0;
  };
  Members(Node object) : object_{object} {}
  iterator begin() const noexcept {
    return {Node{object_.tape(), object_.entry() + 1, object_.origin()}, object_.skipped_entry()};
  }
  iterator end() const noexcept { return {Node{object_.tape(), object_.next_entry(), object_.origin()}, 0}; }

 private:
  Node object_;
};

inline Node::Elements Node::elements() const noexcept { return Elements{*this}; }
inline Node::Members Node::members() const noexcept { return Members{*this}; }

class Document {
 public:
  // Parses one JSON value; white space may surround it, anything else after it is "trailing characters".
  // Errors carry serde_json's texts and positions.
  //
  // A text given as a std::string (a temporary, a member of a record about to go, a local) is kept by the
  // document, moved when it is an rvalue and copied otherwise, so no node or string view read from it can outlive
  // it. A std::string_view is read in place and must outlive the document: the caller who spells the view out
  // sees the text's lifetime (a reply of hundreds of megabytes read in one function, a frame's handler).
  [[nodiscard]] static Result<Document> parse(std::string_view text);
  template <class Text>
    requires std::same_as<std::remove_cvref_t<Text>, std::string>
  [[nodiscard]] static Result<Document> parse(Text&& text) {
    return parse_owned(std::string(std::forward<Text>(text)));
  }
  // A document holding a copy of an in-memory value; its nodes read with Origin::Value.
  [[nodiscard]] static Document from_value(const Value& value);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // A node reads the document's storage: taken from a document about to go (`Document::from_value(v).root()`)
  // it would outlive it, so a temporary has no root.
  Node root() const& noexcept;
  Node root() const&& = delete;
  // Turns an error's anchor into "line L column C" against this document's text.
  void place(Error& error) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl) noexcept;
  [[nodiscard]] static Result<Document> parse_owned(std::string text);
  [[nodiscard]] static Result<Document> parse_into(std::unique_ptr<Impl> impl, std::string_view text);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt_core::json
