// Rust's debug quoting of texts and the debug text of plain containers.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "zt_core/text/debug.hpp"
#include "zt_core/text/escaped.hpp"

namespace {

using zt_core::text::debug;
using zt_core::text::debug_str;

TEST(DebugStr, EscapesAsRustDoes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"it's", R"("it's")"},  // a single quote stays as it is inside a str
      {std::string_view{"\t\r\n\0", 4}, R"("\t\r\n\0")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},                   // é is printable
      {"a\xc2\xa0" "b", R"("a\u{a0}b")"},                    // no-break space is not
      {"e\xcc\x81", R"("e\u{301}")"},                        // a combining accent is escaped
      {"\xe2\x80\x8b", R"("\u{200b}")"},                     // zero-width space (format character)
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},          // emoji
      {"\xff" "a", R"("\xffa")"},                            // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(debug_str(c.in), c.out);
  }
}

// A text from outside, as a log line shows it: nothing in it can end the line or start a forged one, and the
// escapes stay readable and tell an escaped backslash from a line break.
TEST(Escaped, WritesOutsideTextsOnOneLine) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"copy-1", "copy-1"},
      {"x\n2026-01-01 ERROR kestrelia.server: FORGED", R"(x\n2026-01-01 ERROR kestrelia.server: FORGED)"},
      {"x\\n", R"(x\\n)"},  // a backslash the client wrote is told from an escaped line break
      {"a\"b", "a\"b"},  // a double quote is no danger outside quotes
      {std::string_view{"\r\t\0\x1b[31m", 8}, R"(\r\t\0\u{1b}[31m)"},
      {"\xc2\x85\xe2\x80\xa8", R"(\u{85}\u{2028})"},  // NEL and the line separator end lines too
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff", R"(\xff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(fmt::format("{}", zt_core::text::escaped(c.in)), c.out);
  }
}

TEST(Debug, PrintsContainersLikeRust) {
  EXPECT_EQ(debug(std::vector<int>{1, 2}), "[1, 2]");
  EXPECT_EQ(debug(std::vector<std::string>{}), "[]");
  EXPECT_EQ(debug(std::optional<double>{2.0}), "Some(2.0)");
  EXPECT_EQ(debug(std::optional<std::string>{}), "None");
  EXPECT_EQ(debug(std::map<std::string, double>{{"a", 1.5}, {"b", 1e-7}}), R"({"a": 1.5, "b": 1e-7})");
  EXPECT_EQ(debug(std::tuple<int, std::string>{1, "x"}), R"((1, "x"))");
  EXPECT_EQ(debug(std::tuple<int>{1}), "(1,)");
  EXPECT_EQ(debug(true), "true");
  EXPECT_EQ(debug(static_cast<unsigned __int128>(1) << 100), "1267650600228229401496703205376");
  EXPECT_EQ(fmt::format("<{}>", zt_core::text::dbg(std::string{"q\""})), R"(<"q\"">)");
}

// A REST call's description is made only when a record needs it, once, from the value as it was given.
TEST(Debug, LazyTextIsMadeOnceAndOnlyWhenRead) {
  int made = 0;
  auto lazy = zt_core::text::LazyText::of([&made] {
    ++made;
    return std::string{"made"};
  });
  EXPECT_EQ(made, 0);
  EXPECT_EQ(lazy.get(), "made");
  EXPECT_EQ(lazy.get(), "made");
  EXPECT_EQ(made, 1);

  std::vector<int> order{1, 2};
  auto described = zt_core::text::lazy_debug("Place order for ", order);
  order.push_back(3);
  EXPECT_EQ(described.get(), "Place order for [1, 2]");
  EXPECT_EQ(zt_core::text::LazyText{"ready"}.get(), "ready");
}

}  // namespace
