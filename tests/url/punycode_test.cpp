// Punycode: the sample strings of RFC 3492 section 7.1 both ways, what the decoder refuses, the
// encoder's overflow, and long labels back and forth.
#include "url/punycode.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

struct Sample {
  std::string_view name;
  std::u32string_view text;
  std::string_view encoded;
};

// RFC 3492 section 7.1. (I) has its one upper-case digit, a case annotation there, in lower case:
// the encoder writes digits in lower case.
constexpr Sample kSamples[] = {
    {"(A) Arabic (Egyptian)",
     U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631\u0628"
     U"\u064A\u061F",
     "egbpdaj6bu4bxfgehfvwxn"},
    {"(B) Chinese (simplified)", U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587",
     "ihqwcrb4cv8a8dqg056pqjye"},
    {"(C) Chinese (traditional)", U"\u4ED6\u5011\u7232\u4EC0\u9EBD\u4E0D\u8AAA\u4E2D\u6587",
     "ihqwctvzc91f659drss3x8bo0yb"},
    {"(D) Czech", U"Pro\u010Dprost\u011Bnemluv\u00ED\u010Desky", "Proprostnemluvesky-uyb24dma41a"},
    {"(E) Hebrew",
     U"\u05DC\u05DE\u05D4\u05D4\u05DD\u05E4\u05E9\u05D5\u05D8\u05DC\u05D0\u05DE\u05D3\u05D1\u05E8"
     U"\u05D9\u05DD\u05E2\u05D1\u05E8\u05D9\u05EA",
     "4dbcagdahymbxekheh6e0a7fei0b"},
    {"(F) Hindi (Devanagari)",
     U"\u092F\u0939\u0932\u094B\u0917\u0939\u093F\u0928\u094D\u0926\u0940\u0915\u094D\u092F\u094B"
     U"\u0902\u0928\u0939\u0940\u0902\u092C\u094B\u0932\u0938\u0915\u0924\u0947\u0939\u0948\u0902",
     "i1baa7eci9glrd9b2ae1bj0hfcgg6iyaf8o0a1dig0cd"},
    {"(G) Japanese (kanji and hiragana)",
     U"\u306A\u305C\u307F\u3093\u306A\u65E5\u672C\u8A9E\u3092\u8A71\u3057\u3066\u304F\u308C\u306A"
     U"\u3044\u306E\u304B",
     "n8jok5ay5dzabd5bym9f0cm5685rrjetr6pdxa"},
    {"(H) Korean (Hangul syllables)",
     U"\uC138\uACC4\uC758\uBAA8\uB4E0\uC0AC\uB78C\uB4E4\uC774\uD55C\uAD6D\uC5B4\uB97C\uC774\uD574"
     U"\uD55C\uB2E4\uBA74\uC5BC\uB9C8\uB098\uC88B\uC744\uAE4C",
     "989aomsvi5e83db1d2a355cv1e0vak1dwrv93d5xbh15a0dt30a5jpsd879ccm6fea98c"},
    {"(I) Russian (Cyrillic)",
     U"\u043F\u043E\u0447\u0435\u043C\u0443\u0436\u0435\u043E\u043D\u0438\u043D\u0435\u0433\u043E"
     U"\u0432\u043E\u0440\u044F\u0442\u043F\u043E\u0440\u0443\u0441\u0441\u043A\u0438",
     "b1abfaaepdrnnbgefbadotcwatmq2g4l"},
    {"(J) Spanish", U"Porqu\u00E9nopuedensimplementehablarenEspa\u00F1ol",
     "PorqunopuedensimplementehablarenEspaol-fmd56a"},
    {"(K) Vietnamese", U"T\u1EA1isaoh\u1ECDkh\u00F4ngth\u1EC3ch\u1EC9n\u00F3iti\u1EBFngVi\u1EC7t",
     "TisaohkhngthchnitingVit-kjcr8268qyxafd2f1b9g"},
    {"(L) 3<nen>B<gumi><kinpachi><sensei>", U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F",
     "3B-ww4c5e180e575a65lsy2b"},
    {"(M) <amuro><namie>-with-SUPER-MONKEYS", U"\u5B89\u5BA4\u5948\u7F8E\u6075-with-SUPER-MONKEYS",
     "-with-SUPER-MONKEYS-pc58ag80a8qai00g7n9n"},
    {"(N) Hello-Another-Way-<sorezore><no><basho>",
     U"Hello-Another-Way-\u305D\u308C\u305E\u308C\u306E\u5834\u6240",
     "Hello-Another-Way--fc4qua05auwb3674vfr0b"},
    {"(O) <hitotsu><yane><no><shita>2", U"\u3072\u3068\u3064\u5C4B\u6839\u306E\u4E0B2",
     "2-u9tlzr9756bt3uc0v"},
    {"(P) Maji<de>Koi<suru>5<byou><mae>", U"Maji\u3067Koi\u3059\u308B5\u79D2\u524D",
     "MajiKoi5-783gue6qz075azm5e"},
    {"(Q) <pafii>de<runba>", U"\u30D1\u30D5\u30A3\u30FCde\u30EB\u30F3\u30D0", "de-jg4avhby1noc0d"},
    {"(R) <sono><supiido><de>", U"\u305D\u306E\u30B9\u30D4\u30FC\u30C9\u3067", "d9juau41awczczp"},
    {"(S) -> $1.00 <-", U"-> $1.00 <-", "-> $1.00 <--"},
};

TEST(Punycode, EncodesAndDecodesTheRfcSamples) {
  for (const Sample& sample : kSamples) {
    SCOPED_TRACE(sample.name);
    std::string encoded;
    EXPECT_TRUE(url::punycode::encode(sample.text, encoded));
    EXPECT_EQ(encoded, sample.encoded);
    EXPECT_EQ(url::punycode::decode(sample.encoded), std::u32string(sample.text));
  }
}

TEST(Punycode, ReadsDigitsInEitherCase) {
  EXPECT_EQ(url::punycode::decode("b1abfaaepdrnnbgefbaDotcwatmq2g4l"),
            url::punycode::decode("b1abfaaepdrnnbgefbadotcwatmq2g4l"));
  EXPECT_EQ(url::punycode::decode("EGBPDAJ6BU4BXFGEHFVWXN"), std::u32string(kSamples[0].text));
}

TEST(Punycode, RefusesWhatIsNotPunycode) {
  const std::string_view cases[] = {
      "-",                        // a delimiter with nothing before it is no delimiter
      "a-b",                      // a number cut off at the end
      "a-!b",                     // not a digit
      "a-\xC3\xA9",               // nor is a byte outside ASCII
      "\xC3\xA9-ab",              // nor can it be a basic code point
      "99999999999999999999999",  // i passes 2^32 - 1
      "dn32h",                    // a code point above U+10FFFF
  };
  for (const std::string_view input : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(url::punycode::decode(input), std::nullopt);
  }
  EXPECT_EQ(url::punycode::decode("dn32g"), std::u32string(U"\U0010FFFF"));
  EXPECT_EQ(url::punycode::decode(""), std::u32string());
  EXPECT_EQ(url::punycode::decode("abc-"), std::u32string(U"abc"));
}

TEST(Punycode, EncoderFailsWhereTheDecoderWouldOverflow) {
  // The first delta is (U+10FFFF - 0x80) * 5001, past 2^32 - 1; with U+10000 it fits.
  std::u32string text(5000, U'a');
  std::string out;
  EXPECT_FALSE(url::punycode::encode(text + U'\U0010FFFF', out));
  out.clear();
  ASSERT_TRUE(url::punycode::encode(text + U'\U00010000', out));
  EXPECT_EQ(url::punycode::decode(out), text + U'\U00010000');
}

// Thousands of distinct code points in a scrambled order, each insertion at its own place.
TEST(Punycode, RoundTripsLongLabels) {
  std::u32string text;
  std::uint32_t state = 12345;
  for (int k = 0; k < 3000; ++k) {
    state = state * 1103515245 + 12345;
    const std::uint32_t pick = state >> 16;
    text += pick % 5 == 0 ? static_cast<char32_t>('a' + pick % 26)
                          : static_cast<char32_t>(0x4E00 + pick % 0x5000);
  }
  std::string encoded;
  ASSERT_TRUE(url::punycode::encode(text, encoded));
  EXPECT_EQ(url::punycode::decode(encoded), text);
}

}  // namespace
