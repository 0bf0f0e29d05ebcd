// Internals of the JSON layer shared by its sources: the document's storage, the syntax checker that words
// parse failures as serde_json does, number conversions and the placing of errors.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zt_core/json/error.hpp"
#include "zt_core/json/node.hpp"

namespace zt_core::json::detail {

// Bump allocation for decoded strings and number texts; freed with the document.
class Arena {
 public:
  char* allocate(std::size_t n);
  const char* copy(std::string_view s);

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct DocumentStorage {
  std::string owned_text;  // the text of a document parsed from a std::string; the tape reads it in place
  Tape tape;               // what nodes point at
  std::vector<Entry> entries;
  Arena arena;
  Origin root_origin = Origin::Text;
};

// The first error serde_json reports for `input`, which the fast parser has already found faulty. When serde_json
// would accept the text (an exponent beyond i32 on a zero, a string over 4 GiB), `fallback` words the refusal.
Error syntax_error(std::string_view input, std::string_view fallback);

// Byte offsets of tape entry `target` in `input` (a valid JSON text): its first character and one past its last.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};
Span locate(std::string_view input, std::uint32_t target);

// serde_json's line (1-based) and column (bytes since the last line feed) of byte offset `offset`.
void position_of(std::string_view input, std::size_t offset, std::size_t& line, std::size_t& column);

// Float text of a JSON number as a double with correct rounding. False when it lies beyond the range of f64
// (values below the smallest subnormal become zero, as in serde_json).
bool number_to_f64(std::string_view text, double& out);

// Sets `anchor` on `err` unless it is already placed or `at` was not read straight from the text.
inline void place(Error& err, Node at, Anchor anchor) {
  if (at.origin() == Origin::Text && !err.placed()) err.set_anchor(at.entry(), anchor);
}
inline Error placed(Error err, Node at, Anchor anchor) {
  place(err, at, anchor);
  return err;
}
// Where serde_json places an error about a whole value it peeked at: after a scalar, before a container.
inline Anchor value_anchor(Node n) {
  return (n.kind() == Kind::Array || n.kind() == Kind::Object) ? Anchor::Begin : Anchor::End;
}

// Shared by the readers: serde_json's errors for a value of the wrong kind (a number beyond f64 fails as such
// first), for an unparsable number and its "expected value" (what it says when an enum is neither a string nor an
// object).
const Entry& entry_of(Node n);
bool is_out_of_range(Node n);
Error out_of_range(Node n);
Error type_error(Node n, std::string_view expected);
Error expected_value(Node n, Anchor anchor);

// The "Content" check of serde: buffering a value reads every number in it, so an out-of-range one fails here.
bool check_numbers(Node n, Error& err);

}  // namespace zt_core::json::detail

namespace zt_core::json {
struct Document::Impl : detail::DocumentStorage {};
}  // namespace zt_core::json
