// NFC: the canonical ordering of combining marks, composition and what blocks it, Hangul by
// arithmetic, and the code points that never compose.
#include "url/normalization.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Case {
  std::u32string_view input;
  std::u32string_view nfc;
};

TEST(Normalization, WritesNfc) {
  const Case cases[] = {
      {U"A\u030A", U"\u00C5"},
      {U"\u00C5", U"\u00C5"},
      // Dot below (220) goes before dot above (230), then joins the a; dot above then stays.
      {U"a\u0307\u0323", U"\u1EA1\u0307"},
      // Equal classes keep their order; only the first joins.
      {U"a\u0301\u0300", U"\u00E1\u0300"},
      {U"a\u0300\u0301", U"\u00E0\u0301"},
      // A mark of another class does not block; a starter between does.
      {U"a\u0323\u0302", U"\u1EAD"},
      {U"a\u05B0\u0301", U"\u00E1\u05B0"},
      {U"ac\u0301", U"a\u0107"},
      // Decomposed first: a precomposed letter before a mark of a lower class.
      {U"\u00E1\u0323", U"\u1EA1\u0301"},
      // Hangul: L V T composes, an LV syllable takes a T, a T alone stays.
      {U"\u1100\u1161\u11A8", U"\uAC01"},
      {U"\uAC00\u11A8", U"\uAC01"},
      {U"\uAC01\u11A8", U"\uAC01\u11A8"},
      {U"\u11A8", U"\u11A8"},
      // Never composed: a composition exclusion, singletons, a non-starter decomposition.
      {U"\u0958", U"\u0915\u093C"},
      {U"\u0915\u093C", U"\u0915\u093C"},
      {U"\u212B", U"\u00C5"},
      {U"\u2126", U"\u03A9"},
      {U"\u0344", U"\u0308\u0301"},
      // A mark with no starter before it.
      {U"\u0301a", U"\u0301a"},
      {U"", U""},
  };
  for (const Case& c : cases) {
    std::u32string text(c.input);
    url::normalize_nfc(text);
    EXPECT_EQ(text, c.nfc) << "case " << (&c - cases);
    EXPECT_TRUE(url::is_nfc(c.nfc)) << "case " << (&c - cases);
  }
  EXPECT_FALSE(url::is_nfc(U"a\u0301"));
  EXPECT_FALSE(url::is_nfc(U"a\u0307\u0323"));
}

// A long run of marks comes out sorted by class, marks of one class in their order.
TEST(Normalization, OrdersLongRunsOfMarks) {
  std::u32string text = U"x";
  std::u32string expected = U"x";
  for (int k = 0; k < 500; ++k) text += k % 2 == 0 ? U"\u0301\u0316" : U"\u0300\u0317";
  for (int k = 0; k < 500; ++k) expected += k % 2 == 0 ? U'\u0316' : U'\u0317';
  for (int k = 0; k < 500; ++k) expected += k % 2 == 0 ? U'\u0301' : U'\u0300';
  url::normalize_nfc(text);
  // x takes no mark; the run keeps 220s before 230s.
  EXPECT_EQ(text, expected);
}

}  // namespace
