// The URL parser against the web-platform-tests data (tests/data/url-tests, read at test time):
// every case of urltestdata.json, toascii.json and IdnaTestV2.json as web-platform-tests runs
// them, then the cases a scraper meets that the data leaves out, and the percent-encode sets.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/scratch_files.hpp"
#include "html/json.hpp"
#include "url/percent_encoding.hpp"

namespace {

using html_test::Json;

Json load(std::string_view name) {
  const std::string path = std::string(URL_TESTS_DIR) + "/" + std::string(name);
  return html_test::parse_json(test_helpers::read_test_file(path));
}

// The JSON reader keeps a lone surrogate escape in its 3-byte form; the web-platform-tests
// harness hands strings to the URL API as scalar value strings, where each is U+FFFD.
std::string scalar_values(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      out += "\xEF\xBF\xBD";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Control bytes escaped, so that one case stays on one line.
std::string printable(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '"' || c == '\\') {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string string_member(const Json& object, std::string_view key) {
  const Json* member = object.find(key);
  return member != nullptr && member->kind == Json::Kind::string ? member->string : "";
}

// `input` against `base` (none when null) as the harness's `new URL(input, base)`: the base is
// parsed first, and its failure fails the whole.
std::optional<url::Url> parse_case(const std::string& input, const Json* base) {
  if (base == nullptr || base->kind != Json::Kind::string) return url::parse(input);
  const std::optional<url::Url> base_url = url::parse(scalar_values(base->string));
  if (!base_url) return std::nullopt;
  return url::parse(input, &*base_url);
}

// The first component that differs, as "component: expected ..., got ...", or "".
std::string first_mismatch(const Json& expected, const std::optional<url::Url>& got) {
  const bool failure = expected.find("failure") != nullptr;
  if (failure || !got) {
    if (failure && !got) return "";
    return failure ? "expected failure, got " + printable(got->href()) : "unexpected failure";
  }
  const std::pair<const char*, std::string> components[] = {
      {"href", got->href()},         {"protocol", got->protocol()},
      {"username", got->username},   {"password", got->password},
      {"host", got->host_and_port()}, {"hostname", got->hostname()},
      {"port", got->port_text()},    {"pathname", got->pathname()},
      {"search", got->search()},     {"hash", got->hash()},
      {"origin", got->origin()},
  };
  for (const auto& [name, value] : components) {
    const Json* want = expected.find(name);
    if (want == nullptr) continue;  // origin is left out of some cases
    if (want->string != value) {
      return std::string(name) + ": expected " + printable(want->string) + ", got " +
             printable(value);
    }
  }
  return "";
}

// Cases whose expectation the URL Standard has changed since the vendored data was taken: '^'
// joined the path percent-encode set in March 2025 (web-platform-tests expects "%5E" since).
struct Revised {
  std::string_view input;
  std::string_view href;
  std::string_view pathname;
};
constexpr Revised kRevised[] = {
    {"foo://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
     "foo://host/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~",
     "/%20!%22$%&'()*+,-./:;%3C=%3E@[\\]%5E_%60%7B|%7D~"},
    {"wss://host/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~",
     "wss://host/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~",
     "/%20!%22$%&'()*+,-./:;%3C=%3E@[/]%5E_%60%7B|%7D~"},
};

// The case with a revised expectation put in; counts the revisions made.
Json revised(const Json& c, int& revisions) {
  Json out = c;
  for (const Revised& r : kRevised) {
    if (string_member(c, "input") != r.input) continue;
    ++revisions;
    for (auto& [name, value] : out.object) {
      if (name == "href") value.string = r.href;
      if (name == "pathname") value.string = r.pathname;
    }
  }
  return out;
}

TEST(UrlTestData, EveryCaseParsesAsExpected) {
  const Json cases = load("urltestdata.json");
  int total = 0;
  int failed = 0;
  int revisions = 0;
  for (const Json& data_case : cases.array) {
    if (data_case.kind != Json::Kind::object) continue;
    ++total;
    const Json c = revised(data_case, revisions);
    const std::string input = scalar_values(string_member(c, "input"));
    const Json* base = c.find("base");
    const std::string mismatch = first_mismatch(c, parse_case(input, base));
    if (mismatch.empty()) continue;
    ++failed;
    std::printf("urltestdata.json: input %s base %s: %s\n", printable(input).c_str(),
                base != nullptr && base->kind == Json::Kind::string
                    ? printable(base->string).c_str()
                    : "null",
                mismatch.c_str());
  }
  std::printf("urltestdata.json: %d of %d cases pass (%d with a revised expectation)\n",
              total - failed, total, revisions);
  EXPECT_EQ(revisions, static_cast<int>(std::size(kRevised)));
  EXPECT_GT(total, 500);
  EXPECT_EQ(failed, 0);
}

// A file of domains and their ASCII forms, run as web-platform-tests runs it: each input is the
// host of "https://INPUT/x"; a null output means the parse fails.
void expect_domains(std::string_view file) {
  const Json cases = load(file);
  int total = 0;
  int failed = 0;
  for (const Json& c : cases.array) {
    if (c.kind != Json::Kind::object) continue;
    const std::string input = scalar_values(string_member(c, "input"));
    if (input.empty()) continue;
    ++total;
    const Json* output = c.find("output");
    const std::optional<url::Url> got = url::parse("https://" + input + "/x");
    std::string mismatch;
    if (output == nullptr || output->kind != Json::Kind::string) {
      if (got) mismatch = "expected failure, got " + printable(got->href());
    } else if (!got) {
      mismatch = "unexpected failure";
    } else if (got->host_and_port() != output->string || got->hostname() != output->string ||
               got->pathname() != "/x" || got->href() != "https://" + output->string + "/x") {
      mismatch = "expected " + printable(output->string) + ", got " + printable(got->href());
    }
    if (mismatch.empty()) continue;
    ++failed;
    std::printf("%.*s: input %s: %s\n", static_cast<int>(file.size()), file.data(),
                printable(input).c_str(), mismatch.c_str());
  }
  std::printf("%.*s: %d of %d cases pass\n", static_cast<int>(file.size()), file.data(),
              total - failed, total);
  EXPECT_GT(total, 0);
  EXPECT_EQ(failed, 0);
}

TEST(DomainData, ToAsciiCasesGiveTheirHost) { expect_domains("toascii.json"); }

TEST(DomainData, IdnaTestCasesGiveTheirHost) { expect_domains("IdnaTestV2.json"); }

struct Case {
  std::string_view input;
  std::string_view base;                 // "" for none
  std::optional<std::string_view> href;  // nullopt: the parse fails
};

void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(printable(c.input) + " against " + printable(c.base));
    const std::optional<url::Url> got = url::parse(c.input, c.base);
    if (!c.href) {
      EXPECT_FALSE(got) << got->href();
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->href(), *c.href);
  }
}

TEST(Parse, IPv4AddressesInEveryNumberForm) {
  expect_cases({
      {"http://0x7f.1/", "", "http://127.0.0.1/"},
      {"http://127.0.0.1./", "", "http://127.0.0.1/"},
      {"http://999999999/", "", "http://59.154.201.255/"},
      {"http://0300.0250.0.01/", "", "http://192.168.0.1/"},
      {"http://1.2.65535/", "", "http://1.2.255.255/"},
      {"http://0X/", "", "http://0.0.0.0/"},
      {"http://4294967295/", "", "http://255.255.255.255/"},
      {"http://4294967296/", "", std::nullopt},
      {"http://0x1000000000000000000000001/", "", std::nullopt},
      {"http://1.2.65536/", "", std::nullopt},
      {"http://256.1.1.1/", "", std::nullopt},
      {"http://1.2.3.4.5/", "", std::nullopt},
      {"http://1.2.3.09/", "", std::nullopt},
      {"http://example.0x10/", "", std::nullopt},
      // Not ending in a number: a domain.
      {"http://1.2.3.4x/", "", "http://1.2.3.4x/"},
      // A non-special host is opaque, never a number.
      {"sc://0x7f.1/", "", "sc://0x7f.1/"},
  });
}

TEST(Parse, IPv6AddressesInCanonicalForm) {
  expect_cases({
      {"http://[0:0::1]/", "", "http://[::1]/"},
      {"http://[::ffff:192.168.0.1]/", "", "http://[::ffff:c0a8:1]/"},
      {"http://[::1.2.3.4]:8080/", "", "http://[::102:304]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "", "http://[1::2:0:0:3:4]/"},
      {"http://[1:0:2:3:4:5:6:7]/", "", "http://[1:0:2:3:4:5:6:7]/"},
      {"http://[0:0:0:0:0:0:0:0]/", "", "http://[::]/"},
      {"http://[ABCD:0:0:0:0:0:0:0]/", "", "http://[abcd::]/"},
      {"sc://[::1]/", "", "sc://[::1]/"},
      {"http://[1::2::3]/", "", std::nullopt},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", std::nullopt},
      {"http://[::1.2.3]/", "", std::nullopt},
      {"http://[::01.2.3.4]/", "", std::nullopt},
      {"http://[::1/", "", std::nullopt},
      {"http://[::\xC3\xA9]/", "", std::nullopt},
  });
}

TEST(Parse, FileUrlsAndWindowsDriveLetters) {
  expect_cases({
      {"/x", "file:///C:/dir/f.html", "file:///C:/x"},
      {"C|/x", "file:///D:/dir/", "file:///C:/x"},
      {"..", "file:///C:/", "file:///C:/"},
      {"//host/x", "file:///C:/dir/", "file://host/x"},
      {"file:///C|/x", "", "file:///C:/x"},
      {"file://C:/x", "", "file:///C:/x"},
      {"file:C|/x", "", "file:///C:/x"},
      {"file://localhost/etc/hosts", "", "file:///etc/hosts"},
      {"file://LOCALHOST/x", "", "file:///x"},
      {"file:\\\\server\\share\\f", "", "file://server/share/f"},
      {"file://user@host/x", "", std::nullopt},
      {"file://host:8080/x", "", std::nullopt},
  });
}

TEST(Parse, OtherSpecialSchemesResolveAndDropDefaultPorts) {
  expect_cases({
      {"ftp://h:21/f", "", "ftp://h/f"},
      {"ws://h:80/", "", "ws://h/"},
      {"wss://h:443", "", "wss://h/"},
      {"ws://h:443/", "", "ws://h:443/"},
      {"https://h:0080/", "", "https://h:80/"},
      {"http://h:65536/", "", std::nullopt},
      {"../x", "ftp://h/a/b/c", "ftp://h/a/x"},
      {"//o/p", "wss://h/a", "wss://o/p"},
      {"?q", "ws://h/p?x#f", "ws://h/p?q"},
      {"wss:rel", "wss://h/a/b", "wss://h/a/rel"},
      {"\\\\o\\p", "ftp://h/a", "ftp://o/p"},
  });
  const std::optional<url::Url> ws = url::parse("ws://h:81/x");
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->origin(), "ws://h:81");
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("file"), std::nullopt);
}

TEST(Parse, InputIsDecodedBeforeTabsAndNewlinesGo) {
  expect_cases({
      {"http://h/\xFF", "", "http://h/%EF%BF%BD"},
      // The tab splits the sequence: two invalid ones, not one euro sign.
      {"http://h/\xE2\x82\t\xAC", "", "http://h/%EF%BF%BD%EF%BF%BD"},
      {" \x01http://h/a\tb\n#f\x1F ", "", "http://h/ab#f"},
      {"sc:a b ?q", "", "sc:a b%20?q"},
  });
}

TEST(Parse, DeepPathsStayFlat) {
  std::string segments = "http://h/";
  std::string up;
  for (int i = 0; i < 100000; ++i) {
    segments += "a/";
    up += "../";
  }
  const std::optional<url::Url> resolved = url::parse(up + "x?" + up, segments);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->href(), "http://h/x?" + up);
}

TEST(PercentEncoding, SetsAndOperations) {
  std::string out;
  url::utf8_percent_encode("Say what\xE2\x80\xBD", url::kUserinfoSet, out);
  EXPECT_EQ(out, "Say%20what%E2%80%BD");
  out.clear();
  url::percent_encode_after_encoding(encoding::Encoding::utf_8, "1+1 \xE2\x89\xA1 2%20\xE2\x80\xBD",
                                     url::kFormUrlencodedSet, out);
  EXPECT_EQ(out, "1%2B1+%E2%89%A1+2%2520%E2%80%BD");
  EXPECT_EQ(url::percent_decode("%25%s%1G%7e%"), "%%s%1G~%");

  // Each set against the characters that tell it from the sets it is built on.
  struct Row {
    const url::PercentEncodeSet* set;
    std::string_view encoded;
  };
  const std::string_view ascii = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\x7F";
  const Row rows[] = {
      {&url::kC0ControlSet, "\x7F"},
      {&url::kFragmentSet, " \"<>`\x7F"},
      {&url::kQuerySet, " \"#<>\x7F"},
      {&url::kSpecialQuerySet, " \"#'<>\x7F"},
      {&url::kPathSet, " \"#<>?^`{}\x7F"},
      {&url::kUserinfoSet, " \"#/:;<=>?@[\\]^`{|}\x7F"},
      {&url::kComponentSet, " \"#$%&+,/:;<=>?@[\\]^`{|}\x7F"},
      {&url::kFormUrlencodedSet, " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~\x7F"},
  };
  for (const Row& row : rows) {
    std::string in_set;
    for (const char c : ascii) {
      if (row.set->contains(static_cast<unsigned char>(c))) in_set += c;
    }
    EXPECT_EQ(in_set, row.encoded);
    EXPECT_TRUE(row.set->contains(0x1F));
    EXPECT_TRUE(row.set->contains(0x80));
    EXPECT_FALSE(row.set->contains('a'));
  }
}

}  // namespace
