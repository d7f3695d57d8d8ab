#include "extract/options.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dom/node.hpp"
#include "encoding/encoding.hpp"
#include "helpers/scratch_files.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "records/built_in.hpp"
#include "selectors/selector.hpp"

namespace {

using extract::OutputForm;
using extract::SourceKind;

extract::CommandLine parse(const std::vector<std::string_view>& arguments) {
  return extract::parse_command_line(arguments);
}

std::string temporary_file(std::string_view name, std::string_view bytes) {
  return test_helpers::write_scratch_file(name, bytes);
}

TEST(CommandLine, DefaultsToTheBuiltInRecordAndTheClientSettings) {
  extract::CommandLine line = parse({"--built-in", "page.html"});
  ASSERT_EQ(line.error, "");
  const extract::Options& o = line.options;
  EXPECT_EQ(o.action, extract::Action::run);
  EXPECT_EQ(o.source, "page.html");
  EXPECT_EQ(o.source_kind, SourceKind::file);
  ASSERT_EQ(o.entry.desc.size(), 1u);
  EXPECT_EQ(o.entry.desc[0], records::built_in_descriptor());
  EXPECT_EQ(o.form, OutputForm::entry);
  EXPECT_FALSE(o.trace);
  EXPECT_EQ(o.max_redirects, 5);
  EXPECT_EQ(o.timeout_ms, 30'000);
  EXPECT_EQ(o.user_agent, page_retrieval::kDefaultAgent);
  EXPECT_EQ(o.cacert, "");
  EXPECT_EQ(o.capath, "");
  EXPECT_FALSE(o.show_redirects);
  EXPECT_EQ(o.connect_timeout_ms, 30'000);
  EXPECT_EQ(o.max_time_ms, page_retrieval::kNoTimeout);
  EXPECT_EQ(o.max_size, std::int64_t{256} << 20);
  EXPECT_FALSE(o.allow_downgrade);
  EXPECT_EQ(o.max_results, 5'000'000);
}

TEST(CommandLine, ReadsEveryOption) {
  const std::string file = temporary_file(
      "two.json", R"([{"name": "one", "html_tag": "a"}, {"name": "two", "html_tag": "b"}])");
  extract::CommandLine line = parse({"--record", "first=div p@id", "--records", file,
                                     "--record=last=ul li:contains(x)", "--format", "json",
                                     "--trace", "--cacert=ca.pem", "--max-redirects", "0",
                                     "--timeout", "2.5", "--user-agent", "",
                                     "--connect-timeout", "0.2", "--max-time=4",
                                     "--max-size", "3M", "--allow-downgrade", "--max-results",
                                     "12", "HTTPS://example.org/"});
  ASSERT_EQ(line.error, "");
  const extract::Options& o = line.options;
  std::vector<std::string> names;
  for (const records::Descriptor& d : o.entry.desc) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "one", "two", "last"}));
  EXPECT_EQ(o.entry.desc[3].contains_string, "x");
  EXPECT_EQ(o.form, OutputForm::json_array);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.cacert, "ca.pem");
  EXPECT_EQ(o.max_redirects, 0);
  EXPECT_EQ(o.timeout_ms, 2'500);
  EXPECT_EQ(o.user_agent, "");
  EXPECT_EQ(o.source_kind, SourceKind::address);
  EXPECT_EQ(o.connect_timeout_ms, 200);
  EXPECT_EQ(o.max_time_ms, 4'000);
  EXPECT_EQ(o.max_size, 3 << 20);
  EXPECT_TRUE(o.allow_downgrade);
  EXPECT_EQ(o.max_results, 12);
}

TEST(CommandLine, ReadsLimits) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::int64_t extract::Options::*field;
    std::int64_t value;
  };
  using O = extract::Options;
  const Case cases[] = {
      {{"--connect-timeout", "0"}, &O::connect_timeout_ms, page_retrieval::kNoTimeout},
      {{"--connect-timeout", "1.25"}, &O::connect_timeout_ms, 1'250},
      {{"--max-time", "0.1"}, &O::max_time_ms, 100},
      {{"--max-time", "0"}, &O::max_time_ms, page_retrieval::kNoTimeout},
      {{"--max-size", "1"}, &O::max_size, 1},
      {{"--max-size", "1073741824"}, &O::max_size, std::int64_t{1} << 30},
      {{"--max-size", "512K"}, &O::max_size, 512 << 10},
      {{"--max-size=2G"}, &O::max_size, std::int64_t{2} << 30},
      {{"--max-size", "1048576G"}, &O::max_size, std::int64_t{1} << 50},
      {{"--max-results", "1"}, &O::max_results, 1},
      {{"--max-results", "999999999"}, &O::max_results, 999'999'999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::vector<std::string_view> arguments = c.arguments;
    arguments.push_back("a");
    extract::CommandLine line = parse(arguments);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.*c.field, c.value);
  }
}

TEST(CommandLine, SizesAreShownInTheLargestWholeUnit) {
  EXPECT_EQ(extract::size_text(std::int64_t{256} << 20), "256 MiB");
  EXPECT_EQ(extract::size_text(std::int64_t{3} << 30), "3 GiB");
  EXPECT_EQ(extract::size_text(1536), "1536 bytes");
  EXPECT_EQ(extract::size_text(2048), "2 KiB");
  EXPECT_EQ(extract::size_text(1), "1 byte");
}

TEST(CommandLine, ReadsValuesAndSources) {
  struct Case {
    std::vector<std::string_view> arguments;
    OutputForm form;
    std::int64_t timeout_ms;
    SourceKind kind;
    std::string_view source;
  };
  const Case cases[] = {
      {{"--built-in", "-"}, OutputForm::entry, 30'000, SourceKind::standard_input, "-"},
      {{"--built-in", "--count", "http://127.0.0.1:8080/x"}, OutputForm::count, 30'000,
       SourceKind::address, "http://127.0.0.1:8080/x"},
      {{"--built-in", "--count", "--format", "lines", "a"}, OutputForm::lines, 30'000,
       SourceKind::file, "a"},
      {{"--built-in", "--format=lines", "--count", "a"}, OutputForm::count, 30'000,
       SourceKind::file, "a"},
      {{"--built-in", "--timeout", "0", "a"}, OutputForm::entry, -1, SourceKind::file, "a"},
      {{"--built-in", "--timeout", "0.05", "a"}, OutputForm::entry, 50, SourceKind::file, "a"},
      {{"--built-in", "--timeout=7", "a"}, OutputForm::entry, 7'000, SourceKind::file, "a"},
      {{"--built-in", "--", "--trace"}, OutputForm::entry, 30'000, SourceKind::file,
       "--trace"},
      {{"--built-in", "./-"}, OutputForm::entry, 30'000, SourceKind::file, "./-"},
      {{"--built-in", "C:/x"}, OutputForm::entry, 30'000, SourceKind::file, "C:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.form, c.form);
    EXPECT_EQ(line.options.timeout_ms, c.timeout_ms);
    EXPECT_EQ(line.options.source_kind, c.kind);
    EXPECT_EQ(line.options.source, c.source);
  }
}

TEST(CommandLine, ReadsTheParseSettings) {
  using extract::Parser;
  struct Case {
    std::vector<std::string_view> arguments;
    Parser parser;
    dom::Namespace name_space;
    std::string context;  // empty: a whole document
    bool scripting;
  };
  const Case cases[] = {
      {{"--dump-tree", "a"}, Parser::standard, dom::Namespace::html, "", false},
      {{"--dump-tree", "--parser", "lenient", "a"}, Parser::lenient, dom::Namespace::html, "",
       false},
      {{"--parser=standard", "--dump-tree", "a"}, Parser::standard, dom::Namespace::html, "",
       false},
      {{"--dump-tree", "--fragment", "TD", "--scripting", "on", "a"}, Parser::standard,
       dom::Namespace::html, "td", true},
      {{"--dump-tree", "--scripting=on", "--scripting=off", "a"}, Parser::standard,
       dom::Namespace::html, "", false},
      {{"--dump-tree", "--fragment", "svg foreignObject", "a"}, Parser::standard,
       dom::Namespace::svg, "foreignObject", false},
      {{"--dump-tree", "--fragment=math annotation-xml", "a"}, Parser::standard,
       dom::Namespace::mathml, "annotation-xml", false},
      {{"--dump-tree", "--fragment", "h1", "-"}, Parser::standard, dom::Namespace::html, "h1",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    ASSERT_EQ(line.error, "");
    const extract::Options& options = line.options;
    EXPECT_TRUE(options.dump_tree);
    EXPECT_EQ(options.parse.parser, c.parser);
    EXPECT_EQ(options.parse.scripting, c.scripting);
    ASSERT_EQ(options.parse.fragment.has_value(), !c.context.empty());
    if (options.parse.fragment) {
      EXPECT_EQ(options.parse.fragment->name_space, c.name_space);
      EXPECT_EQ(options.parse.fragment->local_name, c.context);
    }
  }
  EXPECT_FALSE(parse({"a"}).options.dump_tree);
}

TEST(CommandLine, HelpAndVersionWinOverTheRest) {
  EXPECT_EQ(parse({"--help"}).options.action, extract::Action::help);
  EXPECT_EQ(parse({"x", "--version", "--bogus"}).options.action, extract::Action::version);
  EXPECT_EQ(parse({"--trace", "--help", "a", "b"}).error, "");
}

// The help names every option of the table, and no option the table does not take.
TEST(CommandLine, TheHelpAndTheOptionTableNameTheSameOptions) {
  const std::string help = extract::help_text();
  std::set<std::string> in_help;
  for (std::size_t at = 0; at < help.size(); ++at) {
    const bool starts = help[at] == '-' && (at == 0 || help[at - 1] == ' ' || help[at - 1] == '|' ||
                                            help[at - 1] == '[' || help[at - 1] == '\n');
    if (!starts) continue;
    std::size_t end = at + 1;
    while (end < help.size() && (std::isalnum(static_cast<unsigned char>(help[end])) || help[end] == '-')) {
      ++end;
    }
    if (end > at + 1) in_help.insert(help.substr(at, end - at));
    at = end;
  }
  std::set<std::string> in_table;
  for (std::string_view name : extract::option_names()) in_table.emplace(name);
  EXPECT_EQ(in_help, in_table);
}

TEST(CommandLine, RejectsBadArgumentsWithAClearMessage) {
  const std::string bad_json = temporary_file("bad.json", "[\n {\"html_tag\": \"p\",\n  7}\n]");
  const std::string empty_json = temporary_file("empty.json", "  []");
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
    bool usage_hint;
  };
  const Case cases[] = {
      {{"--built-in"}, "no source given (an address, a file, or - for standard input)", true},
      {{"--built-in", "a", "b"}, "more than one source given: b", true},
      {{"--bogus", "a"}, "unknown option --bogus", true},
      {{"-x", "a"}, "unknown option -x", true},
      {{"--trace=yes", "a"}, "--trace takes no value", true},
      {{"a", "--format"}, "--format needs a value", true},
      {{"--format", "xml", "a"}, "unknown format xml (entry, json or lines)", true},
      {{"--max-redirects", "-1", "a"}, "--max-redirects needs a whole number, not -1", true},
      {{"--max-redirects", "1234567890", "a"},
       "--max-redirects needs a whole number, not 1234567890", true},
      {{"--timeout", "1.2345", "a"}, "--timeout needs seconds (as 30 or 2.5), not 1.2345", true},
      {{"--timeout", "1.", "a"}, "--timeout needs seconds (as 30 or 2.5), not 1.", true},
      {{"--timeout", ".5", "a"}, "--timeout needs seconds (as 30 or 2.5), not .5", true},
      {{"--connect-timeout", "-1", "a"},
       "--connect-timeout needs seconds (as 30 or 2.5), not -1", true},
      {{"--max-time", "1s", "a"}, "--max-time needs seconds (as 30 or 2.5), not 1s", true},
      {{"--max-size", "0", "a"},
       "--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not 0", true},
      {{"--max-size", "1T", "a"},
       "--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not 1T", true},
      {{"--max-size", "K", "a"},
       "--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not K", true},
      {{"--max-size", "1048577G", "a"},
       "--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not 1048577G",
       true},
      {{"--max-size", "-5", "a"},
       "--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not -5", true},
      {{"--max-results", "0", "a"}, "--max-results needs a whole number above 0, not 0", true},
      {{"--max-results", "1e6", "a"}, "--max-results needs a whole number above 0, not 1e6",
       true},
      {{"--allow-downgrade=1", "a"}, "--allow-downgrade takes no value", true},
      {{"--user-agent", "a\r\nX-Injected: 1", "a"}, "--user-agent must not hold CR, LF, NUL or DEL",
       true},
      {{"--user-agent", "a\nb", "a"}, "--user-agent must not hold CR, LF, NUL or DEL", true},
      {{"--user-agent", std::string_view("a\0b", 3), "a"},
       "--user-agent must not hold CR, LF, NUL or DEL", true},
      {{"--cacert", "ca", "a"}, "--cacert FILE must end in .pem or .crt", true},
      {{"--capath", "ca.pem", "a"},
       "--capath DIR must not end in .pem or .crt (for a file, use --cacert)", true},
      {{"--cacert", "a.crt", "--capath", "d", "a"}, "--cacert and --capath cannot be combined",
       true},
      {{"--built-in", "ftp://example.org/x"},
       "unsupported address scheme: ftp (http and https are fetched)", true},
      {{"--built-in", "httpx://example.org/"},
       "unsupported address scheme: httpx (http and https are fetched)", true},
      {{"--record", "div p@x", "--record", "div[class p@x", "a"},
       "--record 2, position 10: expected \"]\" or \"*=\" after the attribute name\n"
       "  div[class p@x\n"
       "           ^",
       false},
      {{"--record", "\tdiv\tp", "a"},
       "--record 1, position 7: expected \"[ATTR*=KEY]\", \"@ATTR\" or \":contains(TEXT)\" "
       "after the item's tag\n"
       "  \tdiv\tp\n"
       "  \t   \t ^",
       false},
      {{"--records", "/nonexistent/records.json", "a"},
       "--records /nonexistent/records.json: cannot read: No such file or directory", false},
      {{"--records", "/dev/zero", "a"}, "--records /dev/zero: larger than 16 MiB", false},
      {{"--records", bad_json, "a"},
       "--records " + bad_json + ", line 3, column 3: record 1: expected a field name in double "
       "quotes",
       false},
      {{"--dump-tree", "--record", "div p@x", "a"},
       "--dump-tree takes no records (--record, --records)", true},
      {{"--records", empty_json, "--dump-tree", "a"}, "--records " + empty_json +
       ", line 1, column 4: the array holds no record", false},
      {{"--dump-tree=1", "a"}, "--dump-tree takes no value", true},
      {{"--dump-tree", "--parser", "strict", "a"}, "unknown parser strict (standard or lenient)",
       true},
      {{"--built-in", "--parser", "lenient", "a"},
       "--parser: the record modes always use the lenient parser", true},
      {{"--record", "div p@x", "--parser", "standard", "a"},
       "--parser: the record modes always use the lenient parser", true},
      {{"--built-in", "--fragment", "td", "a"},
       "--fragment belongs to the selector and dump modes; it cannot be used with records "
       "(--record, --records, --built-in)",
       true},
      {{"--built-in", "--scripting", "on", "a"},
       "--scripting belongs to the selector and dump modes; it cannot be used with records "
       "(--record, --records, --built-in)",
       true},
      {{"--dump-tree", "--scripting", "yes", "a"}, "--scripting needs on or off, not yes", true},
      {{"--dump-tree", "--parser", "lenient", "--fragment", "td", "a"},
       "--fragment and --scripting need the standard parser", true},
      {{"--dump-tree", "--scripting", "off", "--parser", "lenient", "a"},
       "--fragment and --scripting need the standard parser", true},
      {{"--dump-tree", "a", "--fragment"}, "--fragment needs a value", true},
      {{"--dump-tree", "--fragment", "", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not ''", true},
      {{"--dump-tree", "--fragment", "1td", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not '1td'", true},
      {{"--dump-tree", "--fragment", "t d", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not 't d'", true},
      {{"--dump-tree", "--fragment", "svg ", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not 'svg '", true},
      {{"--dump-tree", "--fragment", "math  mi", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not 'math  mi'", true},
      {{"--dump-tree", "--fragment", "html ", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not 'html '", true},
      {{"--dump-tree", "--fragment", "svg a:b", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not 'svg a:b'", true},
      {{"--dump-tree", "--fragment", "<td>", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not '<td>'", true},
      {{"--dump-tree", "--fragment", "-td", "a"},
       "--fragment needs a tag name, or svg NAME or math NAME, not '-td'", true},
      {{"--records", empty_json, "a"},
       "--records " + empty_json + ", line 1, column 4: the array holds no record", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.usage_hint, c.usage_hint);
  }
}

// The three modes, their sources and the selector mode's settings.
TEST(CommandLine, ReadsTheModes) {
  using extract::OutputForm;
  using extract::MatchOutput;
  using extract::Mode;
  struct Case {
    std::vector<std::string_view> arguments;
    Mode mode;
    std::vector<std::string> sources;
    bool with_source = false;
    OutputForm form = OutputForm::lines;
    MatchOutput output = MatchOutput::text;
    bool objects = false;
  };
  const Case cases[] = {
      {{"h1"}, Mode::selector, {"-"}},
      {{"h1", "-"}, Mode::selector, {"-"}},
      {{"h1", "a.html", "http://x/", "-"}, Mode::selector, {"a.html", "http://x/", "-"}, true},
      {{"-h", "h1", "a", "b"}, Mode::selector, {"a", "b"}},
      {{"-H", "h1", "a"}, Mode::selector, {"a"}, true},
      {{"-H", "-h", "p", "a"}, Mode::selector, {"a"}},
      {{"--raw", "p"}, Mode::selector, {"-"}, false, OutputForm::lines, MatchOutput::raw},
      {{"--json", "--html", "p"}, Mode::selector, {"-"}, false, OutputForm::json_array, MatchOutput::html},
      {{"--jsonl", "--attr", "href", "a"}, Mode::selector, {"-"}, false, OutputForm::json_lines,
       MatchOutput::attribute},
      // The main selector ends in ::attr(NAME) or ::html as a field's does.
      {{"--jsonl", "a[href]::attr(href)"}, Mode::selector, {"-"}, false, OutputForm::json_lines,
       MatchOutput::attribute},
      {{"div > p::html"}, Mode::selector, {"-"}, false, OutputForm::lines, MatchOutput::html},
      // Fields take the place of the selector: every operand is a source; JSON lines by default.
      {{"--field", "t=title", "a.html"}, Mode::selector, {"a.html"}, false, OutputForm::json_lines,
       MatchOutput::text, true},
      {{"--each", "li", "--field", "t=a", "--json"}, Mode::selector, {"-"}, false,
       OutputForm::json_array, MatchOutput::text, true},
      {{"--built-in", "a.html"}, Mode::records, {"a.html"}},
      {{"--record", "div p@id", "-"}, Mode::records, {"-"}},
      {{"--dump-tree", "a.html"}, Mode::dump, {"a.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    ASSERT_EQ(line.error, "");
    const extract::Options& o = line.options;
    EXPECT_EQ(o.mode, c.mode);
    EXPECT_EQ(o.sources, c.sources);
    EXPECT_EQ(o.source, c.sources[0]);
    if (c.mode != Mode::selector) continue;
    EXPECT_EQ(o.with_source, c.with_source);
    EXPECT_EQ(o.form, c.form);
    EXPECT_EQ(o.select.output, c.output);
    if (c.output == MatchOutput::attribute) {
      EXPECT_EQ(o.select.attribute, "href");
    }
    EXPECT_EQ(o.select.objects, c.objects);
    EXPECT_EQ(o.select.selector.has_value(), !c.objects);
    EXPECT_GE(o.jobs, 1);
  }
  // --explain takes its value only after '=': the next argument stays an operand.
  for (const auto& [arguments, explain] :
       std::vector<std::pair<std::vector<std::string_view>, extract::Explain>>{
           {{"p", "a.html"}, extract::Explain::off},
           {{"--explain", "p", "a.html"}, extract::Explain::failures},
           {{"--explain=all", "p", "a.html"}, extract::Explain::all}}) {
    const extract::CommandLine line = parse(arguments);
    ASSERT_EQ(line.error, "");
    EXPECT_EQ(line.options.explain, explain);
    EXPECT_EQ(line.options.sources, std::vector<std::string>{"a.html"});
  }
  const extract::CommandLine jobs = parse({"--jobs", "3", "--count", "--max-results=9", "p"});
  ASSERT_EQ(jobs.error, "");
  EXPECT_EQ(jobs.options.jobs, 3);
  EXPECT_EQ(jobs.options.form, OutputForm::count);
  EXPECT_EQ(jobs.options.max_results, 9);
  // The built-in record comes where --built-in stands among the others.
  const extract::CommandLine both = parse({"--record", "n=div p@id", "--built-in", "a"});
  ASSERT_EQ(both.error, "");
  ASSERT_EQ(both.options.entry.desc.size(), 2u);
  EXPECT_EQ(both.options.entry.desc[1], records::built_in_descriptor());
}

TEST(CommandLine, ReadsFieldsFromTheCommandLineAndAFile) {
  const std::string file = temporary_file(
      "fields.json", R"json({"each": "li", "fields": {"name": "a", "all[]": "a::attr(href)"}})json");
  extract::CommandLine line =
      parse({"--fields", file, "--field", "self=::html", "--field=n=b::attr(x)", "--field",
             "r=div::inner-text", "s"});
  ASSERT_EQ(line.error, "");
  const extract::SelectorOptions& select = line.options.select;
  EXPECT_TRUE(select.each.has_value());
  ASSERT_EQ(select.fields.size(), 5u);
  struct Expected {
    std::string name;
    bool array;
    bool selector;
    extract::FieldValue value;
    std::string attribute;
  };
  const Expected expected[] = {{"name", false, true, extract::FieldValue::text, ""},
                               {"all", true, true, extract::FieldValue::attribute, "href"},
                               {"self", false, false, extract::FieldValue::html, ""},
                               {"n", false, true, extract::FieldValue::attribute, "x"},
                               {"r", false, true, extract::FieldValue::inner_text, ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(expected[i].name);
    const extract::FieldDefinition& field = select.fields[i];
    EXPECT_EQ(field.name, expected[i].name);
    EXPECT_EQ(field.array, expected[i].array);
    EXPECT_EQ(field.selector.has_value(), expected[i].selector);
    EXPECT_EQ(field.value, expected[i].value);
    EXPECT_EQ(field.attribute, expected[i].attribute);
  }
  EXPECT_EQ(line.options.sources, std::vector<std::string>{"s"});
}

// An option of one mode in another names both; faults of the selector mode's usage.
TEST(CommandLine, RejectsOptionsOfAnotherModeAndFaultsOfTheSelectorMode) {
  const std::string page = temporary_file("lone.html", "<p>x</p>");
  const std::string no_fields = temporary_file("no-fields.json", R"({"each": "li"})");
  const std::string each_file = temporary_file("each.json", R"({"each": "li", "fields": {"a": "b"}})");
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
    bool usage_hint = true;
  };
  const Case cases[] = {
      {{"--trace", "h1", "a"}, "--trace belongs to the record modes; it cannot be used with a selector"},
      {{"--format", "json", "h1"},
       "--format belongs to the record modes; it cannot be used with a selector"},
      {{"--built-in", "--json", "a"},
       "--json belongs to the selector mode; it cannot be used with records (--record, --records, "
       "--built-in)"},
      {{"--record", "div p@x", "--jobs", "2", "a"},
       "--jobs belongs to the selector mode; it cannot be used with records (--record, "
       "--records, --built-in)"},
      {{"--dump-tree", "--count", "a"},
       "--count belongs to the selector and record modes; it cannot be used with --dump-tree"},
      {{"--dump-tree", "--built-in", "a"},
       "--built-in belongs to the record modes; it cannot be used with --dump-tree"},
      {{"--dump-tree", "-H", "a"},
       "-H belongs to the selector mode; it cannot be used with --dump-tree"},
      {{"--parser", "lenient", "--scripting", "on", "p"},
       "--fragment and --scripting need the standard parser"},
      {{}, "no selector given (scrap-extract SELECTOR [SOURCE]...; --built-in for the built-in "
           "record)"},
      {{page}, page + " is a file, not a selector; the built-in record needs --built-in"},
      {{"https://example.org/"},
       "https://example.org/ is an address, not a selector; the built-in record needs --built-in"},
      {{"-"}, "- is standard input, not a selector; the built-in record needs --built-in"},
      {{"p", "ftp://x/"}, "unsupported address scheme: ftp (http and https are fetched)"},
      {{"--raw", "--html", "p"}, "--raw, --html and --attr cannot be combined"},
      {{"--text-mode", "plain", "p"}, "--text-mode needs normal or inner, not plain"},
      {{"--text-mode", "inner", "--attr", "id", "p"},
       "--text-mode inner is for text: it cannot be used with --raw, --html or --attr"},
      {{"--attr", "id", "a::attr(href)"},
       "--raw, --html and --attr cannot be used with a selector ending in a pseudo-element"},
      {{"a::attr( x)"}, "selector: ::attr( needs an attribute name and ) at the end of "
                        "'a::attr( x)'", false},
      {{"::html"}, "selector: a pseudo-element needs a selector before it", false},
      {{"a, img::attr(src)"},
       "selector: a pseudo-element ends one selector, not a list ('a, img::attr(src)')",
       false},
      {{"--attr", "", "p"}, "--attr needs an attribute name"},
      {{"--count", "--json", "p"}, "--count cannot be used with --json or --jsonl"},
      {{"-0", "--jsonl", "p"}, "-0 cannot be used with --json or --jsonl"},
      {{"--explain=some", "p"}, "--explain takes no value, or =all, not some"},
      {{"--built-in", "--explain", "a"},
       "--explain belongs to the selector mode; it cannot be used with records (--record, "
       "--records, --built-in)"},
      {{"--jobs", "0", "p"}, "--jobs needs a whole number from 1 to 256, not 0"},
      {{"--jobs", "257", "p"}, "--jobs needs a whole number from 1 to 256, not 257"},
      {{"--each", "li", "a"}, "--each needs --field or --fields"},
      {{"--each", "li", "--each", "p", "--field", "x=a"},
       "--each given twice (on the command line or in --fields)"},
      {{"--field", "t", "a"}, "--field needs NAME=SELECTOR, not 't'"},
      {{"--field", "t=a", "--html", "a"},
       "--raw, --html and --attr cannot be used with fields (end a field's selector in ::html "
       "or ::attr(NAME))"},
      {{"--field", "t=a", "-0"}, "-0 cannot be used with fields: objects are JSON"},
      {{"--field", "source=a"}, "--field source: the name source is reserved (-H)", false},
      {{"--field", "[]=a"}, "--field []: the field needs a name", false},
      {{"--field", "t=a", "--field", "t[]=b"}, "--field t[]: field \"t\" given twice", false},
      {{"--field", "t="}, "--field t: the field needs a selector", false},
      {{"--field", "t=a::attr()"},
       "--field t: ::attr( needs an attribute name and ) at the end of 'a::attr()'", false},
      {{"--fields", no_fields},
       "--fields " + no_fields + ", line 1, column 1: missing key \"fields\"", false},
      {{"--fields", "/nonexistent/f.json"},
       "--fields /nonexistent/f.json: cannot read: No such file or directory", false},
      {{"--each", "p", "--fields", each_file},
       "--fields " + each_file + ": \"each\" given twice (also by --each or --fields)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    EXPECT_EQ(line.usage_hint, c.usage_hint);
  }
}

// The options of a page's encoding, its links and its requests, and their faults.
TEST(CommandLine, ReadsTheEncodingLinkAndRequestOptions) {
  extract::CommandLine line =
      parse({"--encoding", " Latin1 ", "--absolute", "--header", "X-One: 1", "--header=x-one:2",
             "--header", "Accept:", "--location-trusted", "--max-connections-per-host", "2",
             "a[href]", "s"});
  ASSERT_EQ(line.error, "");
  const extract::Options& o = line.options;
  EXPECT_EQ(o.page_encoding, encoding::Encoding::windows_1252);
  EXPECT_TRUE(o.select.absolute);
  EXPECT_EQ(o.select.base, std::nullopt);
  EXPECT_EQ(o.headers.values("x-one"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(o.headers.contains("accept"));
  EXPECT_TRUE(o.location_trusted);
  EXPECT_EQ(o.max_connections_per_host, 2);
  EXPECT_FALSE(o.detect_encoding);
  // --base implies --absolute and is kept as it resolves.
  extract::CommandLine base = parse({"--base", "HTTP://Example.org:80/a/./b", "a", "s"});
  ASSERT_EQ(base.error, "");
  EXPECT_TRUE(base.options.select.absolute);
  EXPECT_EQ(base.options.select.base, "http://example.org/a/b");
  // --detect-encoding takes every operand as a source; standard input without one.
  extract::CommandLine detect = parse({"--detect-encoding", "-h", "--jobs", "2", "one", "two"});
  ASSERT_EQ(detect.error, "");
  EXPECT_TRUE(detect.options.detect_encoding);
  EXPECT_EQ(detect.options.sources, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(detect.options.with_source);
  EXPECT_EQ(parse({"--detect-encoding"}).options.sources, std::vector<std::string>{"-"});
  EXPECT_EQ(parse({"--dump-tree", "--encoding", "sjis", "a"}).options.page_encoding,
            encoding::Encoding::shift_jis);
  EXPECT_EQ(parse({"h1", "s"}).options.max_connections_per_host, 4);

  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--encoding", "utf-9", "p"},
       "--encoding: unknown label 'utf-9' (a label of the Encoding Standard, as utf-8, latin1 "
       "or shift_jis)"},
      {{"--encoding", "utf-8", "--parser", "lenient", "p"},
       "--encoding needs the standard parser (the lenient parser keeps the bytes as they are)"},
      {{"--built-in", "--encoding", "utf-8", "a"},
       "--encoding belongs to the selector and dump modes; it cannot be used with records "
       "(--record, --records, --built-in)"},
      {{"--header", "X-One 1", "p"}, "--header: header `X-One 1` is not of the form 'Name: value'"},
      {{"--header", "X One: 1", "p"}, "--header: header name `X One` is not a token"},
      {{"--base", "/relative/", "p"},
       "--base needs an absolute http, https or file address, not '/relative/'"},
      {{"--base", "http://exa mple/", "p"},
       "--base needs an absolute http, https or file address, not 'http://exa mple/'"},
      {{"--dump-tree", "--absolute", "a"},
       "--absolute belongs to the selector mode; it cannot be used with --dump-tree"},
      {{"--max-connections-per-host", "0", "p"},
       "--max-connections-per-host needs a whole number above 0, not 0"},
      {{"--detect-encoding", "--raw", "a"}, "--raw cannot be used with --detect-encoding"},
      {{"--detect-encoding", "--absolute", "a"},
       "--absolute cannot be used with --detect-encoding"},
      {{"--detect-encoding", "--parser", "standard", "a"},
       "--parser cannot be used with --detect-encoding"},
      {{"--detect-encoding", "ftp://x/"},
       "unsupported address scheme: ftp (http and https are fetched)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    extract::CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.error);
    EXPECT_TRUE(line.usage_hint);
  }
}

// A selector that does not compile is shown with its position and a caret under the fault,
// whatever the engine's message is.
TEST(CommandLine, ASelectorFaultShowsWhereItIs) {
  const std::string fields = temporary_file("bad-selector.json",
                                            R"({"fields": {"t": "h2 [x"}})");
  struct Case {
    std::vector<std::string_view> arguments;
    std::string label;
    std::string text;  // the selector as compiled
  };
  const Case cases[] = {
      {{"h1 [x", "a"}, "selector", "h1 [x"},
      {{"\th1,", "a"}, "selector", "\th1,"},
      {{"--each", "li [", "--field", "t=a"}, "--each", "li ["},
      {{"--each", "li", "--field", "t=a [x::attr(href)"}, "--field t", "a [x"},
      {{"--fields", fields}, "--fields " + fields + ": field \"t\"", "h2 [x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    selectors::SyntaxError fault;
    ASSERT_FALSE(selectors::SelectorList::compile(c.text, fault));
    std::string caret;
    for (std::size_t i = 0; i < fault.position; ++i) caret += c.text[i] == '\t' ? '\t' : ' ';
    extract::CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.error, c.label + ", position " + std::to_string(fault.position + 1) + ": " +
                              fault.message + "\n  " + c.text + "\n  " + caret + "^");
    EXPECT_FALSE(line.usage_hint);
  }
}

}  // namespace

namespace {

// A crawl's defaults differ from a plain run's: one connection per host, retries, each result
// naming its page; what is given wins.
TEST(CommandLine, ACrawlHasItsOwnDefaults) {
  extract::CommandLine plain = parse({"p", "https://a.example/"});
  ASSERT_EQ(plain.error, "");
  EXPECT_FALSE(plain.options.crawl.following());
  EXPECT_EQ(plain.options.max_connections_per_host, 4);
  EXPECT_EQ(plain.options.crawl.retries, 0);
  EXPECT_FALSE(plain.options.with_source);

  extract::CommandLine crawl = parse({"--follow", "a.next", "--follow", "img::attr(data-page)",
                                      "p", "https://a.example/"});
  ASSERT_EQ(crawl.error, "");
  const extract::Options& o = crawl.options;
  ASSERT_EQ(o.crawl.follow.size(), 2u);
  EXPECT_EQ(o.crawl.follow[0].attribute, "");
  EXPECT_EQ(o.crawl.follow[1].attribute, "data-page");
  EXPECT_EQ(o.crawl.max_pages, 1000);
  EXPECT_FALSE(o.crawl.max_depth);
  EXPECT_EQ(o.crawl.scope, extract::CrawlScope::host);
  EXPECT_EQ(o.crawl.delay_ms, 1000);
  EXPECT_EQ(o.crawl.retries, 2);
  EXPECT_EQ(o.crawl.max_retry_wait_ms, 60'000);
  EXPECT_EQ(o.max_connections_per_host, 1);
  EXPECT_TRUE(o.with_source);

  extract::CommandLine given = parse(
      {"--follow", "a", "--max-connections-per-host", "3", "--retries", "0", "--delay", "0.25",
       "--max-depth", "0", "--max-pages-per-host", "7", "--scope", "any", "--ignore-robots",
       "--follow-nofollow", "--max-retry-wait", "1.5", "-h", "p", "https://a.example/"});
  ASSERT_EQ(given.error, "");
  EXPECT_EQ(given.options.max_connections_per_host, 3);
  EXPECT_EQ(given.options.crawl.retries, 0);
  EXPECT_EQ(given.options.crawl.delay_ms, 250);
  EXPECT_EQ(given.options.crawl.max_depth, 0);
  EXPECT_EQ(given.options.crawl.max_pages_per_host, 7);
  EXPECT_EQ(given.options.crawl.scope, extract::CrawlScope::any);
  EXPECT_TRUE(given.options.crawl.ignore_robots);
  EXPECT_TRUE(given.options.crawl.follow_nofollow);
  EXPECT_EQ(given.options.crawl.max_retry_wait_ms, 1500);
  EXPECT_FALSE(given.options.with_source);
}

}  // namespace
