// Domain to ASCII against every case of IdnaTestV2.json (Unicode's conformance cases as
// web-platform-tests converts them for the URL Standard) and toascii.json (web-platform-tests),
// read from tests/data/url-tests at test time, and the edges those files leave out.
#include "url/idna.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/scratch_files.hpp"
#include "html/json.hpp"

namespace {


// The text with everything outside printable ASCII as \xNN, to show a case on one line.
std::string printable(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    }
  }
  return out + "\"";
}

std::string printable_result(const std::optional<std::string>& text) {
  return text ? printable(*text) : "null";
}

// The code points the host parser rejects in a domain once it is ASCII.
bool has_forbidden_domain_code_point(std::string_view domain) {
  for (const char c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// Runs every case of the file; one failure line per case that fails. The files are written for
// the host parser, so a case that must fail also holds when the result has a code point the host
// parser rejects later. The empty input is left out: UTS #46 alone turns it into "", which
// IdnaTestV2.json expects, but domain to ASCII makes an empty result a failure (and the host
// parser never hands it an empty domain).
void expect_every_case(const std::string& file) {
  const html_test::Json cases =
      html_test::parse_json(test_helpers::read_test_file(std::string(URL_TESTS_DIR) + "/" + file));
  int total = 0;
  int passed = 0;
  int skipped = 0;
  for (const html_test::Json& entry : cases.array) {
    if (entry.kind == html_test::Json::Kind::string) continue;  // a comment
    const html_test::Json* input = entry.find("input");
    const html_test::Json* output = entry.find("output");
    ASSERT_TRUE(input != nullptr && output != nullptr);
    if (input->string.empty()) {
      ++skipped;
      continue;
    }
    ++total;
    const std::optional<std::string> got = url::domain_to_ascii(input->string);
    const bool must_fail = output->kind == html_test::Json::Kind::null;
    const bool met =
        must_fail ? !got || has_forbidden_domain_code_point(*got) : got && *got == output->string;
    if (met) {
      ++passed;
      continue;
    }
    ADD_FAILURE() << file << ": input " << printable(input->string) << ", expected "
                  << (must_fail ? "null" : printable(output->string)) << ", got "
                  << printable_result(got);
  }
  std::printf("%s: %d of %d cases pass, %d skipped\n", file.c_str(), passed, total, skipped);
  EXPECT_GT(total, 0);
  EXPECT_EQ(passed, total);
}

TEST(DomainToAscii, MeetsUnicodeConformanceCases) { expect_every_case("IdnaTestV2.json"); }

TEST(DomainToAscii, MeetsUrlStandardCases) { expect_every_case("toascii.json"); }

TEST(DomainToAscii, HandlesEdgesTheDataLeavesOut) {
  struct Case {
    std::string_view input;
    std::optional<std::string_view> output;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {".", "."},
      {"EXAMPLE.Com", "example.com"},
      {"a_b*c.d", "a_b*c.d"},  // UseSTD3ASCIIRules is off
      // An ACE label in upper case is mapped, then decoded and written again.
      {"XN--ZCA.com", "xn--zca.com"},
      {"ex.XN--fa-HIA", "ex.xn--fa-hia"},
      // Invalid UTF-8 reads as U+FFFD, which is disallowed.
      {"\xFF.com", std::nullopt},
      {"caf\xC3", std::nullopt},
      {"\xED\xA0\x80.com", std::nullopt},
      // An ignored code point vanishes; a label left empty stays.
      {"a\xC2\xADz", "az"},
      {"\xC2\xAD.com", ".com"},
      // Labels decoded from Punycode: empty, ASCII only, not in NFC, holding a full stop, or
      // starting with "xn--" again.
      {"xn--", std::nullopt},
      {"xn--abc-", std::nullopt},
      {"xn--a-ccb", std::nullopt},
      {"xn--a.-hia", std::nullopt},
      {"xn--xn---yna", std::nullopt},
      {"xn--zca.xn--", std::nullopt},
      // An LDH label starting with a digit may come before an RTL label, not after one.
      {"0a.\xD7\x90", "0a.xn--4db"},
      {"\xD7\x90.0a.com", std::nullopt},
      {"0a-.\xD7\x90", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input));
    const std::optional<std::string> got = url::domain_to_ascii(c.input);
    if (c.output) {
      EXPECT_EQ(got, std::optional<std::string>(*c.output));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

// No length limit applies (VerifyDnsLength is off): a label of thousands of code points is written
// and read back.
TEST(DomainToAscii, RoundTripsLongLabels) {
  std::string label;
  for (int k = 0; k < 4000; ++k) label += "\xC3\xA9";  // é
  const std::optional<std::string> got = url::domain_to_ascii(label + ".com");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->substr(0, 4), "xn--");
  EXPECT_EQ(url::domain_to_ascii(*got), got);
}

}  // namespace
