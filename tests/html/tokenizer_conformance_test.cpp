// The tokenizer tests of html5lib-tests (tests/data/html5lib-tests/tokenizer): every case of
// every file, in each initial state it lists, with its last start tag; double-escaped inputs
// and outputs decoded. Token streams are compared with consecutive characters merged; parse
// errors are not compared. Each failing case is reported with its input and both streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "html/input_stream.hpp"
#include "html/json.hpp"
#include "html/tokenizer.hpp"

namespace {

using html_test::Json;

const std::filesystem::path kDirectory = HTML5LIB_TESTS_DIR "/tokenizer";

// Cases known to fail, as "file: description: state"; empty when every case passes.
const std::set<std::string> kExpectedFailures = {};

std::string shown(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string optional_text(bool present, std::string_view text) {
  return present ? shown(text) : "null";
}

std::string tag_text(std::string_view kind, std::string_view name,
                     std::vector<std::pair<std::string, std::string>> attributes,
                     bool self_closing) {
  std::sort(attributes.begin(), attributes.end());
  std::string out = std::string(kind) + " " + shown(name) + " {";
  for (const auto& [attribute, value] : attributes) out += shown(attribute) + ":" + shown(value) + " ";
  out += "}";
  if (self_closing) out += " self-closing";
  return out;
}

// Merges a run of characters into the last entry when that is one too.
void add_characters(std::vector<std::string>& tokens, std::string& run, std::string_view text) {
  run += text;
  if (!tokens.empty() && tokens.back().rfind("Character ", 0) == 0) tokens.pop_back();
  tokens.push_back("Character " + shown(run));
}

std::vector<std::string> expected_tokens(const Json& output, bool double_escaped) {
  auto text = [&](const Json& value) {
    return double_escaped ? html_test::unescape_code_points(value.string) : value.string;
  };
  std::vector<std::string> tokens;
  std::string run;
  for (const Json& token : output.array) {
    const std::string& kind = token.array.at(0).string;
    if (kind == "Character") {
      add_characters(tokens, run, text(token.array.at(1)));
      continue;
    }
    run.clear();
    if (kind == "StartTag") {
      std::vector<std::pair<std::string, std::string>> attributes;
      for (const auto& [name, value] : token.array.at(2).object) {
        attributes.emplace_back(double_escaped ? html_test::unescape_code_points(name) : name,
                                text(value));
      }
      const bool self_closing = token.array.size() > 3 && token.array[3].boolean;
      tokens.push_back(tag_text("StartTag", text(token.array.at(1)), attributes, self_closing));
    } else if (kind == "EndTag") {
      tokens.push_back(tag_text("EndTag", text(token.array.at(1)), {}, false));
    } else if (kind == "Comment") {
      tokens.push_back("Comment " + shown(text(token.array.at(1))));
    } else if (kind == "DOCTYPE") {
      auto field = [&](std::size_t i) {
        const Json& value = token.array.at(i);
        return value.kind == Json::Kind::null ? std::string("null") : shown(text(value));
      };
      tokens.push_back("DOCTYPE " + field(1) + " " + field(2) + " " + field(3) +
                       (token.array.at(4).boolean ? "" : " force-quirks"));
    } else {
      tokens.push_back("unknown token kind " + kind);
    }
  }
  return tokens;
}

std::vector<std::string> produced_tokens(std::string_view input, html::State state,
                                         std::string_view last_start_tag) {
  html::Tokenizer tokenizer(input);
  tokenizer.set_state(state);
  if (!last_start_tag.empty()) tokenizer.set_last_start_tag(last_start_tag);
  std::vector<std::string> tokens;
  std::string run;
  for (std::size_t count = 0;; ++count) {
    if (count > 4 * input.size() + 16) {
      tokens.push_back("(no end of file)");
      break;
    }
    const html::Token& token = tokenizer.next();
    if (token.kind == html::TokenKind::end_of_file) break;
    if (token.kind == html::TokenKind::characters) {
      add_characters(tokens, run, token.data);
      continue;
    }
    run.clear();
    switch (token.kind) {
      case html::TokenKind::start_tag: {
        std::vector<std::pair<std::string, std::string>> attributes;
        for (const html::Attribute& attribute : token.attributes) {
          attributes.emplace_back(attribute.name, attribute.value);
        }
        tokens.push_back(tag_text("StartTag", token.name, attributes, token.self_closing));
        break;
      }
      case html::TokenKind::end_tag:
        tokens.push_back(tag_text("EndTag", token.name, {}, false));
        break;
      case html::TokenKind::comment:
        tokens.push_back("Comment " + shown(token.data));
        break;
      case html::TokenKind::doctype:
        tokens.push_back("DOCTYPE " + optional_text(token.has_name, token.name) + " " +
                         optional_text(token.has_public_id, token.public_id) + " " +
                         optional_text(token.has_system_id, token.system_id) +
                         (token.force_quirks ? " force-quirks" : ""));
        break;
      default:
        break;
    }
  }
  return tokens;
}

bool state_named(std::string_view name, html::State& state) {
  static const std::pair<std::string_view, html::State> kStates[] = {
      {"Data state", html::State::data},
      {"PLAINTEXT state", html::State::plaintext},
      {"RCDATA state", html::State::rcdata},
      {"RAWTEXT state", html::State::rawtext},
      {"Script data state", html::State::script_data},
      {"CDATA section state", html::State::cdata_section},
  };
  for (const auto& [label, value] : kStates) {
    if (label == name) {
      state = value;
      return true;
    }
  }
  return false;
}

std::string listing(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& token : tokens) out += "    " + token + "\n";
  return out.empty() ? "    (none)\n" : out;
}

class TokenizerConformance : public testing::TestWithParam<std::string> {};

TEST_P(TokenizerConformance, EveryCaseGivesTheExpectedTokens) {
  const std::filesystem::path file = kDirectory / GetParam();
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  const Json suite = html_test::parse_json(text);
  const Json* tests = suite.find("tests");
  ASSERT_NE(tests, nullptr) << file;
  std::size_t runs = 0;
  std::size_t expected_failures = 0;
  for (const Json& test : tests->array) {
    const std::string& description = test.find("description")->string;
    const Json* escaped = test.find("doubleEscaped");
    const bool double_escaped = escaped != nullptr && escaped->boolean;
    const std::string raw = test.find("input")->string;
    const std::string input = html::normalize_line_breaks(
        double_escaped ? html_test::unescape_code_points(raw) : raw);
    const std::vector<std::string> expected =
        expected_tokens(*test.find("output"), double_escaped);
    const Json* last = test.find("lastStartTag");
    const std::string last_start_tag = last != nullptr ? last->string : "";
    std::vector<std::string> states = {"Data state"};
    if (const Json* listed = test.find("initialStates")) {
      states.clear();
      for (const Json& state : listed->array) states.push_back(state.string);
    }
    for (const std::string& state_name : states) {
      html::State state;
      ASSERT_TRUE(state_named(state_name, state)) << state_name;
      ++runs;
      const std::vector<std::string> produced = produced_tokens(input, state, last_start_tag);
      const std::string key = GetParam() + ": " + description + ": " + state_name;
      if (kExpectedFailures.count(key) != 0) {
        ++expected_failures;
        EXPECT_NE(produced, expected) << key << " passes now: remove it from kExpectedFailures";
        continue;
      }
      EXPECT_EQ(produced, expected)
          << key << "\n  input: " << shown(input) << "\n  last start tag: " << last_start_tag
          << "\n  expected:\n" << listing(expected) << "  produced:\n" << listing(produced);
    }
  }
  EXPECT_GT(runs, 0u);
  RecordProperty("runs", static_cast<int>(runs));
  RecordProperty("expected_failures", static_cast<int>(expected_failures));
}

std::vector<std::string> test_files() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(kDirectory)) {
    if (entry.path().extension() == ".test" && entry.path().filename() != "xmlViolation.test") {
      files.push_back(entry.path().filename().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

INSTANTIATE_TEST_SUITE_P(Html5libTests, TokenizerConformance, testing::ValuesIn(test_files()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param.substr(0, info.param.find('.'));
                           name.erase(std::remove_if(name.begin(), name.end(),
                                                     [](char c) { return !std::isalnum(c); }),
                                      name.end());
                           return name;
                         });

TEST(TokenizerConformanceData, EveryFileIsRun) {
  // xmlViolation.test holds its cases under another key (see tests/data/.../SOURCE.md).
  EXPECT_EQ(test_files().size(), 11u);
}

}  // namespace
