#include "extract/options.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>

#include "extract/byte_sizes.hpp"
#include "extract/fields.hpp"
#include "extract/input_error.hpp"
#include "extract/page_source.hpp"
#include "extract/records_file.hpp"
#include "extract/record_syntax.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "records/built_in.hpp"
#include "selectors/outline.hpp"
#include "url/url.hpp"

namespace extract {
namespace {

// A fault of the command line; the option being applied decides whether the pointer to --help
// follows it (OptionRow::usage_hint).
[[noreturn]] void fail(std::string message) { raise_input_error(0, std::move(message)); }

bool ends_with_file_suffix(std::string_view path) {
  return path.ends_with(".pem") || path.ends_with(".crt");
}

// Digits only, at most nine of them, so every value fits with room to scale.
std::optional<std::int64_t> read_count(std::string_view text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Seconds as N or N.F with up to three decimals, in milliseconds.
std::optional<std::int64_t> read_seconds(std::string_view text) {
  const std::size_t point = text.find('.');
  std::optional<std::int64_t> whole = read_count(text.substr(0, point));
  if (!whole) return std::nullopt;
  std::int64_t milliseconds = *whole * 1000;
  if (point != std::string_view::npos) {
    std::string_view fraction = text.substr(point + 1);
    if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    std::int64_t scale = 100;
    for (char c : fraction) {
      if (c < '0' || c > '9') return std::nullopt;
      milliseconds += (c - '0') * scale;
      scale /= 10;
    }
  }
  return milliseconds;
}

// "LABEL, position N: MESSAGE", then a copy of the text with a caret under the faulty byte
// (`position` 1-based; tabs kept so that the caret lines up).
std::string caret_fault(std::string_view label, std::string_view text, std::size_t position,
                        std::string_view message) {
  std::string out = std::string(label) + ", position " + std::to_string(position) + ": " +
                    std::string(message) + "\n  ";
  out += text;
  out += "\n  ";
  for (std::size_t i = 0; i + 1 < position && i < text.size(); ++i) {
    out += text[i] == '\t' ? '\t' : ' ';
  }
  out += '^';
  return out;
}

std::string record_fault(std::size_t number, std::string_view text, const InputError& error) {
  return caret_fault("--record " + std::to_string(number), text, error.position, error.message);
}

// A fault in a text given on the command line (a selector), not in its usage: no pointer to
// --help follows it.
[[noreturn]] void fail_in_text(std::string message) { raise_input_error(1, std::move(message)); }

// The selector list of `text`, or the fault under `label` with its position and a caret line.
selectors::SelectorList compile_selector(std::string_view label, std::string_view text) {
  selectors::SyntaxError error;
  std::optional<selectors::SelectorList> list = selectors::SelectorList::compile(text, error);
  if (!list) {
    std::string message = error.message;
    if (message.starts_with("pseudo-elements are not supported")) {
      message += "; a selector may end in ::text, ::attr(NAME), ::html or ::inner-text";
    }
    fail_in_text(caret_fault(label, text, error.position + 1, message));
  }
  return std::move(*list);
}

// A field as given, compiled once the arguments are read.
struct FieldText {
  std::string label;     // for its faults: "--field title", "--fields FILE: field \"title\""
  std::string name;      // as written, "[]" included
  std::string selector;  // with its suffix
};

struct OptionRow;

// What the arguments read so far have given.
struct Reading {
  Options options;
  std::vector<records::Descriptor> records;
  std::size_t record_options = 0;  // --record options read, numbering their faults
  bool records_given = false;       // --record or --records
  bool built_in = false;            // --built-in
  bool parser_given = false;
  bool fragment_given = false;
  bool scripting_given = false;
  bool encoding_given = false;
  std::vector<const OptionRow*> given;  // each option given, once, in the order first given
  // The selector mode.
  std::optional<std::string> each;   // --each, or "each" of a fields file
  std::string each_label;
  std::vector<FieldText> fields;
  std::size_t output_options = 0;    // --raw, --html and --attr given
  // The output form as the options gave it: the record modes take the last of --format and
  // --count; the selector mode --count, -0 and the last of --json and --jsonl, which it checks
  // against each other.
  std::optional<OutputForm> record_form;
  bool count = false;
  bool nul = false;
  std::optional<OutputForm> json;
  std::optional<bool> with_source;   // -H, -h
  std::optional<std::int64_t> jobs;
  std::string given_selector;        // the SELECTOR operand
  bool pseudo_element = false;       // it ended in one, taken off
  // --follow, as given, compiled once the arguments are read; the crawl's options given
  // (which need --follow), and whether --max-connections-per-host, --delay and --retries were.
  std::vector<std::string> follow;
  std::vector<std::string_view> crawl_options;
  bool connections_given = false;
  bool delay_given = false;
  bool retries_given = false;
};

void add_record(Reading& reading, std::string_view text) {
  reading.records_given = true;
  ++reading.record_options;
  RecordSyntax record = parse_record(text);
  if (record.error) fail(record_fault(reading.record_options, text, *record.error));
  reading.records.push_back(std::move(record.descriptor));
}

void add_records_file(Reading& reading, std::string_view path) {
  reading.records_given = true;
  std::string text;
  const int error =
      read_whole_file(std::string(path), text, static_cast<std::size_t>(kMaxRecordsFileSize));
  if (error == EFBIG) {
    fail("--records " + std::string(path) + ": larger than " + size_text(kMaxRecordsFileSize));
  }
  if (error != 0) {
    fail("--records " + std::string(path) + ": cannot read: " + std::strerror(error));
  }
  RecordsFile file = parse_records_file(text);
  if (file.error) {
    fail("--records " + std::string(path) + ", line " + std::to_string(file.error->line) +
         ", column " + std::to_string(file.error->column) + ": " + file.error->message);
  }
  for (records::Descriptor& d : file.records) reading.records.push_back(std::move(d));
}

void set_format(Reading& reading, std::string_view value) {
  if (value == "entry") {
    reading.record_form = OutputForm::entry;
  } else if (value == "json") {
    reading.record_form = OutputForm::json_array;
  } else if (value == "lines") {
    reading.record_form = OutputForm::lines;
  } else {
    fail("unknown format " + std::string(value) + " (entry, json or lines)");
  }
}

void set_cacert(Reading& reading, std::string_view value) {
  if (!ends_with_file_suffix(value)) fail("--cacert FILE must end in .pem or .crt");
  reading.options.cacert = std::string(value);
}

void set_capath(Reading& reading, std::string_view value) {
  if (value.empty()) fail("--capath needs a directory");
  if (ends_with_file_suffix(value)) {
    fail("--capath DIR must not end in .pem or .crt (for a file, use --cacert)");
  }
  reading.options.capath = std::string(value);
}

void set_max_redirects(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> count = read_count(value);
  if (!count) fail("--max-redirects needs a whole number, not " + std::string(value));
  reading.options.max_redirects = *count;
}

// Seconds for a limit where 0 means none.
std::int64_t read_limit(std::string_view name, std::string_view value) {
  std::optional<std::int64_t> milliseconds = read_seconds(value);
  if (!milliseconds) {
    fail(std::string(name) + " needs seconds (as 30 or 2.5), not " + std::string(value));
  }
  return *milliseconds == 0 ? page_retrieval::kNoTimeout : *milliseconds;
}

void set_timeout(Reading& reading, std::string_view value) {
  reading.options.timeout_ms = read_limit("--timeout", value);
}

void set_max_size(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> bytes = read_size(value);
  if (!bytes) {
    fail("--max-size needs a number of bytes above 0 (as 1000000, 512K, 256M or 1G), not " +
         std::string(value));
  }
  reading.options.max_size = *bytes;
}

void set_max_record_size(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> bytes = read_size(value);
  if (!bytes) {
    fail("--max-record-size needs a number of bytes above 0 (as 1000000, 512K, 64M or 1G), "
         "not " + std::string(value));
  }
  reading.options.max_record_size = *bytes;
}

void set_max_results(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> count = read_count(value);
  if (!count || *count == 0) {
    fail("--max-results needs a whole number above 0, not " + std::string(value));
  }
  reading.options.max_results = *count;
}

// The agent is sent as a header line: a line break or NUL in it would end the line.
void set_user_agent(Reading& reading, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0\x7f", 4)) != std::string_view::npos) {
    fail("--user-agent must not hold CR, LF, NUL or DEL");
  }
  reading.options.user_agent = std::string(value);
}

void set_parser(Reading& reading, std::string_view value) {
  if (value == "standard") {
    reading.options.parse.parser = Parser::standard;
  } else if (value == "lenient") {
    reading.options.parse.parser = Parser::lenient;
  } else {
    fail("unknown parser " + std::string(value) + " (standard or lenient)");
  }
  reading.parser_given = true;
}

void set_fragment(Reading& reading, std::string_view value) {
  reading.options.parse.fragment = read_fragment_name(value);
  if (!reading.options.parse.fragment) {
    fail("--fragment needs a tag name, or svg NAME or math NAME, not '" + std::string(value) +
         "'");
  }
  reading.fragment_given = true;
}

void set_scripting(Reading& reading, std::string_view value) {
  if (value == "on") {
    reading.options.parse.scripting = true;
  } else if (value == "off") {
    reading.options.parse.scripting = false;
  } else {
    fail("--scripting needs on or off, not " + std::string(value));
  }
  reading.scripting_given = true;
}

void set_each(Reading& reading, std::string_view value) {
  if (reading.each) fail("--each given twice (on the command line or in --fields)");
  reading.each = std::string(value);
  reading.each_label = "--each";
}

void add_field(Reading& reading, std::string_view value) {
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) {
    fail("--field needs NAME=SELECTOR, not '" + std::string(value) + "'");
  }
  const std::string name(value.substr(0, equals));
  reading.fields.push_back({"--field " + name, name, std::string(value.substr(equals + 1))});
}

void add_fields_file(Reading& reading, std::string_view path) {
  std::string text;
  const int error =
      read_whole_file(std::string(path), text, static_cast<std::size_t>(kMaxRecordsFileSize));
  const std::string label = "--fields " + std::string(path);
  if (error == EFBIG) fail(label + ": larger than " + size_text(kMaxRecordsFileSize));
  if (error != 0) fail(label + ": cannot read: " + std::strerror(error));
  FieldsFile file = parse_fields_file(text);
  if (file.error) {
    fail(label + ", line " + std::to_string(file.error->line) + ", column " +
         std::to_string(file.error->column) + ": " + file.error->message);
  }
  if (file.each) {
    if (reading.each) fail(label + ": \"each\" given twice (also by --each or --fields)");
    reading.each = std::move(*file.each);
    reading.each_label = label + ": \"each\"";
  }
  for (auto& [name, selector] : file.fields) {
    reading.fields.push_back(
        {label + ": field \"" + name + "\"", std::move(name), std::move(selector)});
  }
}

void set_output(Reading& reading, MatchOutput output) {
  ++reading.output_options;
  reading.options.select.output = output;
}

void set_jobs(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> count = read_count(value);
  if (!count || *count == 0 || *count > kMaxJobs) {
    fail("--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs) + ", not " +
         std::string(value));
  }
  reading.jobs = *count;
}

void set_encoding(Reading& reading, std::string_view value) {
  reading.options.page_encoding = encoding::from_label(value);
  if (!reading.options.page_encoding) {
    fail("--encoding: unknown label '" + std::string(value) +
         "' (a label of the Encoding Standard, as utf-8, latin1 or shift_jis)");
  }
  reading.encoding_given = true;
}

void add_header(Reading& reading, std::string_view value) {
  page_retrieval::HeaderOption header = page_retrieval::parse_header_option(value);
  if (!header.error.empty()) fail("--header: " + header.error);
  reading.options.headers.add(header.name, std::move(header.value));
}

// The base given is kept as it parses: a relative one, one that does not parse, or one that
// no relative link can resolve against (an opaque path: "mailto:x") is refused here rather than
// leaving every link as written.
void set_base(Reading& reading, std::string_view value) {
  std::optional<url::Url> base = url::parse(value);
  if (!base || base->opaque_path) {
    fail("--base needs an absolute http, https or file address, not '" + std::string(value) +
         "'");
  }
  reading.options.select.base = base->href();
  reading.options.select.absolute = true;
}

void set_connections_per_host(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> count = read_count(value);
  if (!count || *count == 0) {
    fail("--max-connections-per-host needs a whole number above 0, not " + std::string(value));
  }
  reading.options.max_connections_per_host = *count;
  reading.connections_given = true;
}

// A count of the crawl above 0 (`at_least` 1) or from 0.
std::int64_t read_crawl_count(Reading& reading, std::string_view name, std::string_view value,
                              std::int64_t at_least) {
  reading.crawl_options.push_back(name);
  std::optional<std::int64_t> count = read_count(value);
  if (!count || *count < at_least) {
    fail(std::string(name) + " needs a whole number" + (at_least > 0 ? " above 0" : "") +
         ", not " + std::string(value));
  }
  return *count;
}

std::int64_t read_crawl_seconds(Reading& reading, std::string_view name, std::string_view value) {
  reading.crawl_options.push_back(name);
  std::optional<std::int64_t> milliseconds = read_seconds(value);
  if (!milliseconds) {
    fail(std::string(name) + " needs seconds (as 1 or 0.5), not " + std::string(value));
  }
  return *milliseconds;
}

void set_scope(Reading& reading, std::string_view value) {
  reading.crawl_options.push_back("--scope");
  if (value == "host") {
    reading.options.crawl.scope = CrawlScope::host;
  } else if (value == "domain") {
    reading.options.crawl.scope = CrawlScope::domain;
  } else if (value == "any") {
    reading.options.crawl.scope = CrawlScope::any;
  } else {
    fail("--scope needs host, domain or any, not " + std::string(value));
  }
}

// --allow and --deny: an expression on the links' addresses, shown with its fault's position.
void add_address_pattern(Reading& reading, std::string_view name, std::string_view value,
                         std::vector<pattern::Pattern>& patterns) {
  reading.crawl_options.push_back(name);
  pattern::PatternError error;
  std::optional<pattern::Pattern> compiled = pattern::Pattern::compile(value, error);
  if (!compiled) fail_in_text(caret_fault(name, value, error.position, error.message));
  patterns.push_back(std::move(*compiled));
}

void set_explain(Reading& reading, std::string_view value) {
  if (value.empty()) {
    reading.options.explain = Explain::failures;
  } else if (value == "all") {
    reading.options.explain = Explain::all;
  } else {
    fail("--explain takes no value, or =all, not " + std::string(value));
  }
}

// The modes an option belongs to. --detect-encoding is the selector mode without a selector:
// an option of the selector mode that concerns what is matched and written is not of it.
enum ModeSet : unsigned {
  kMatching = 1,  // the selector mode with a selector
  kRecordModes = 2,
  kDumpMode = 4,
  kDetecting = 8,  // the selector mode with --detect-encoding
  kSelectorMode = kMatching | kDetecting,
  kMatchingOrRecords = kMatching | kRecordModes,
  kMatchingOrDump = kMatching | kDumpMode,
  kSelectorOrDump = kSelectorMode | kDumpMode,
  kEveryMode = 15,
};

std::string_view modes_text(unsigned modes) {
  switch (modes & ~unsigned{kDetecting}) {
    case kMatching: return "the selector mode";
    case kRecordModes: return "the record modes";
    case kMatchingOrRecords: return "the selector and record modes";
    case kMatchingOrDump: return "the selector and dump modes";
    default: return "the dump mode";
  }
}

std::string_view used_with_text(Mode mode) {
  switch (mode) {
    case Mode::selector: return "a selector";
    case Mode::records: return "records (--record, --records, --built-in)";
    case Mode::dump: return "--dump-tree";
  }
  return {};
}

unsigned mode_bit(Mode mode) {
  return mode == Mode::selector ? kSelectorMode : mode == Mode::records ? kRecordModes : kDumpMode;
}



// An optional value is only taken as NAME=VALUE.
enum class Takes { nothing, value, optional_value };

struct OptionRow {
  std::string_view name;
  Takes takes;
  void (*apply)(Reading& reading, std::string_view value);  // value empty when it takes none
  unsigned modes = kEveryMode;
  // Whether the pointer to --help follows a fault found while applying it: not when the fault
  // is in the text of a record or a records file rather than in the command's usage.
  bool usage_hint = true;
};

constexpr OptionRow kOptions[] = {
    {"--record", Takes::value, add_record, kRecordModes, false},
    {"--records", Takes::value, add_records_file, kRecordModes, false},
    {"--built-in", Takes::nothing,
     [](Reading& reading, std::string_view) {
       reading.built_in = true;
       reading.records.push_back(records::built_in_descriptor());
     },
     kRecordModes},
    {"--format", Takes::value, set_format, kRecordModes},
    {"--count", Takes::nothing,
     [](Reading& reading, std::string_view) {
       reading.record_form = OutputForm::count;
       reading.count = true;
     },
     kMatchingOrRecords},
    {"--trace", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.trace = true; }, kRecordModes},
    {"--raw", Takes::nothing,
     [](Reading& reading, std::string_view) { set_output(reading, MatchOutput::raw); },
     kMatching},
    {"--html", Takes::nothing,
     [](Reading& reading, std::string_view) { set_output(reading, MatchOutput::html); },
     kMatching},
    {"--attr", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value.empty()) fail("--attr needs an attribute name");
       set_output(reading, MatchOutput::attribute);
       reading.options.select.attribute = std::string(value);
     },
     kMatching},
    {"--json", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.json = OutputForm::json_array; },
     kMatching},
    {"--jsonl", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.json = OutputForm::json_lines; },
     kMatching},
    {"-0", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.nul = true; },
     kMatching},
    {"--each", Takes::value, set_each, kMatching},
    {"--field", Takes::value, add_field, kMatching},
    {"--fields", Takes::value, add_fields_file, kMatching, false},
    {"-H", Takes::nothing, [](Reading& reading, std::string_view) { reading.with_source = true; },
     kSelectorMode},
    {"-h", Takes::nothing, [](Reading& reading, std::string_view) { reading.with_source = false; },
     kSelectorMode},
    {"--jobs", Takes::value, set_jobs, kSelectorMode},
    {"--max-connections-per-host", Takes::value, set_connections_per_host, kSelectorMode},
    {"--text-mode", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value == "inner") {
         reading.options.select.inner_text = true;
       } else if (value == "normal") {
         reading.options.select.inner_text = false;
       } else {
         fail("--text-mode needs normal or inner, not " + std::string(value));
       }
     },
     kMatching},
    {"--follow", Takes::value,
     [](Reading& reading, std::string_view value) { reading.follow.emplace_back(value); },
     kMatching},
    {"--max-pages", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.max_pages = read_crawl_count(reading, "--max-pages", value, 1);
     },
     kMatching},
    {"--max-depth", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.max_depth = read_crawl_count(reading, "--max-depth", value, 0);
     },
     kMatching},
    {"--max-pages-per-host", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.max_pages_per_host =
           read_crawl_count(reading, "--max-pages-per-host", value, 1);
     },
     kMatching},
    {"--scope", Takes::value, set_scope, kMatching},
    {"--allow", Takes::value,
     [](Reading& reading, std::string_view value) {
       add_address_pattern(reading, "--allow", value, reading.options.crawl.allow);
     },
     kMatching, false},
    {"--deny", Takes::value,
     [](Reading& reading, std::string_view value) {
       add_address_pattern(reading, "--deny", value, reading.options.crawl.deny);
     },
     kMatching, false},
    {"--state", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value.empty()) fail("--state needs a directory");
       reading.crawl_options.push_back("--state");
       reading.options.state_dir = std::string(value);
     },
     kMatching},
    {"--follow-nofollow", Takes::nothing,
     [](Reading& reading, std::string_view) {
       reading.crawl_options.push_back("--follow-nofollow");
       reading.options.crawl.follow_nofollow = true;
     },
     kMatching},
    {"--delay", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.delay_ms = read_crawl_seconds(reading, "--delay", value);
       reading.delay_given = true;
     },
     kMatching},
    {"--ignore-robots", Takes::nothing,
     [](Reading& reading, std::string_view) {
       reading.crawl_options.push_back("--ignore-robots");
       reading.options.crawl.ignore_robots = true;
     },
     kMatching},
    {"--retries", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.retries = read_crawl_count(reading, "--retries", value, 0);
       reading.retries_given = true;
     },
     kMatching},
    {"--max-retry-wait", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.crawl.max_retry_wait_ms =
           read_crawl_seconds(reading, "--max-retry-wait", value);
     },
     kMatching},
    {"--absolute", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.select.absolute = true; },
     kMatching},
    {"--base", Takes::value, set_base, kMatching},
    {"--encoding", Takes::value, set_encoding, kSelectorOrDump},
    {"--detect-encoding", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.detect_encoding = true; },
     kSelectorMode},
    {"--header", Takes::value, add_header},
    {"--location-trusted", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.location_trusted = true; }},
    {"--explain", Takes::optional_value, set_explain, kSelectorMode},
    {"--cacert", Takes::value, set_cacert},
    {"--capath", Takes::value, set_capath},
    {"--max-redirects", Takes::value, set_max_redirects},
    {"--timeout", Takes::value, set_timeout},
    {"--connect-timeout", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.connect_timeout_ms = read_limit("--connect-timeout", value);
     }},
    {"--max-time", Takes::value,
     [](Reading& reading, std::string_view value) {
       reading.options.max_time_ms = read_limit("--max-time", value);
     }},
    {"--max-size", Takes::value, set_max_size},
    {"--allow-downgrade", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.allow_downgrade = true; }},
    {"--max-results", Takes::value, set_max_results, kMatchingOrRecords},
    {"--max-record-size", Takes::value, set_max_record_size, kSelectorMode},
    {"--stats", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.stats = true; }, kSelectorMode},
    {"--user-agent", Takes::value, set_user_agent},
    {"--show-redirects", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.show_redirects = true; }},
    {"--dump-tree", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.dump_tree = true; }},
    {"--fragment", Takes::value, set_fragment, kMatchingOrDump},
    {"--scripting", Takes::value, set_scripting, kMatchingOrDump},
    {"--parser", Takes::value, set_parser, kMatchingOrDump},
    {"--warc", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value.empty()) fail("--warc needs a file");
       reading.options.warc_file = std::string(value);
     },
     kMatchingOrRecords},
    {"--cookie-jar", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value.empty()) fail("--cookie-jar needs a file");
       reading.options.cookie_jar_file = std::string(value);
     },
     kMatchingOrRecords},
    {"--cookie", Takes::value,
     [](Reading& reading, std::string_view value) {
       const std::size_t equals = value.find('=');
       const std::string_view name = value.substr(0, equals);
       if (equals == std::string_view::npos || name.empty() ||
           name.find_first_of(" \t;,=") != std::string_view::npos ||
           value.find_first_of(std::string_view(";\r\n\0", 4)) != std::string_view::npos) {
         fail("--cookie needs NAME=VALUE (no ; CR LF or NUL), not " + std::string(value));
       }
       reading.options.start_cookies.emplace_back(name, value.substr(equals + 1));
     },
     kMatchingOrRecords},
    {"-o", Takes::value,
     [](Reading& reading, std::string_view value) {
       if (value.empty()) fail("-o needs a file");
       reading.options.output_file = std::string(value);
     }},
    {"--help", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.action = Action::help; }},
    {"--version", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.action = Action::version; }},
};

// The mode, and every option given checked against it.
void check_modes(const Reading& reading) {
  const Options& options = reading.options;
  const Mode mode = options.mode;
  if (mode == Mode::dump && reading.records_given) {
    fail("--dump-tree takes no records (--record, --records)");
  }
  if (mode == Mode::records && reading.parser_given) {
    fail("--parser: the record modes always use the lenient parser");
  }
  if (mode != Mode::records && options.parse.parser == Parser::lenient &&
      (reading.fragment_given || reading.scripting_given)) {
    fail("--fragment and --scripting need the standard parser");
  }
  if (options.parse.parser == Parser::lenient && reading.encoding_given) {
    fail("--encoding needs the standard parser (the lenient parser keeps the bytes as they are)");
  }
  for (const OptionRow* row : reading.given) {
    if ((row->modes & mode_bit(mode)) == 0) {
      fail(std::string(row->name) + " belongs to " + std::string(modes_text(row->modes)) +
           "; it cannot be used with " + std::string(used_with_text(mode)));
    }
  }
}

void check_source(std::string_view source) {
  // A scheme followed by "://" that is not one of ours is a mistyped address, not a path.
  std::size_t i = 0;
  while (i < source.size() &&
         (std::isalnum(static_cast<unsigned char>(source[i])) || source[i] == '+' ||
          source[i] == '-' || source[i] == '.')) {
    ++i;
  }
  if (i > 0 && std::isalpha(static_cast<unsigned char>(source[0])) &&
      source.substr(i).starts_with("://") && source_kind(source) != SourceKind::address) {
    fail("unsupported address scheme: " + std::string(source.substr(0, i)) +
         " (http and https are fetched)");
  }
}

// What a lone operand is when it reads as a source rather than a selector; empty otherwise.
std::string_view source_like(const std::string& operand) {
  if (operand == "-") return "standard input";
  if (source_kind(operand) == SourceKind::address) return "an address";
  struct stat status {};
  if (::stat(operand.c_str(), &status) == 0) return "a file";
  return {};
}

// A selector's text without its transforms (" |> STEP..."), which go into `transforms`: a
// fault in them is shown under `label` with its place in `text`.
std::string_view without_transforms(std::string_view label, std::string_view text,
                                    std::optional<values::Chain>& transforms) {
  const std::size_t start = values::transforms_start(text);
  if (start == std::string_view::npos) return text;
  values::TransformError error;
  transforms = values::Chain::parse(text.substr(start + 2), error);
  if (!transforms) fail_in_text(caret_fault(label, text, start + 2 + error.position, error.message));
  std::string_view selector = text.substr(0, start);
  while (!selector.empty() && (selector.back() == ' ' || selector.back() == '\t')) {
    selector.remove_suffix(1);
  }
  return selector;
}

FieldDefinition compile_field(const FieldText& text, std::unordered_set<std::string>& names) {
  FieldDefinition field;
  std::string_view name = text.name;
  if (name.ends_with("[]")) {
    field.array = true;
    name.remove_suffix(2);
  }
  if (name.empty()) fail_in_text(text.label + ": the field needs a name");
  if (name == "source") fail_in_text(text.label + ": the name source is reserved (-H)");
  if (!names.emplace(name).second) {
    fail_in_text(text.label + ": field \"" + std::string(name) + "\" given twice");
  }
  field.name = std::string(name);
  const std::string_view selector = without_transforms(text.label, text.selector, field.transforms);
  std::optional<FieldTarget> target = split_field_suffix(selector);
  if (!target) {
    fail_in_text(text.label + ": ::attr( needs an attribute name and ) at the end of '" +
                 std::string(selector) + "'");
  }
  field.value = target->value;
  field.attribute = std::string(target->attribute);
  if (target->selector.empty()) {
    if (target->value == FieldValue::text) {
      fail_in_text(text.label + ": the field needs a selector");
    }
  } else {
    field.selector = compile_selector(text.label, target->selector);
  }
  return field;
}

// --detect-encoding: every operand is a source.
void settle_detect_mode(Reading& reading, std::vector<std::string_view> operands) {
  Options& options = reading.options;
  for (const OptionRow* row : reading.given) {
    if ((row->modes & kDetecting) == 0) {
      fail(std::string(row->name) + " cannot be used with --detect-encoding");
    }
  }
  for (std::string_view operand : operands) check_source(operand);
  options.sources.assign(operands.begin(), operands.end());
  if (options.sources.empty()) options.sources.emplace_back("-");
  options.form = OutputForm::lines;
}

// The crawl's options against the rest of the command line, and its defaults.
void settle_crawl(Reading& reading) {
  Options& options = reading.options;
  if (reading.follow.empty()) {
    if (!reading.crawl_options.empty()) {
      fail(std::string(reading.crawl_options.front()) + " needs --follow");
    }
    if (reading.delay_given || reading.retries_given) {
      fail(std::string(reading.delay_given ? "--delay" : "--retries") + " needs --follow");
    }
    return;
  }
  for (const std::string& source : options.sources) {
    if (source == "-") {
      fail("--follow needs start pages (addresses or files), not standard input");
    }
  }
  if (!options.state_dir.empty()) {
    if (options.output_file.empty()) {
      fail("--state needs -o FILE: the results are resumed with the crawl");
    }
    if (reading.json == OutputForm::json_array) {
      fail("--state cannot resume the one array of --json: use --jsonl");
    }
    if (reading.count) fail("--state cannot resume --count's totals");
  }
  if (!reading.connections_given) options.max_connections_per_host = 1;
  if (!reading.retries_given) options.crawl.retries = kDefaultCrawlRetries;
  // Each result names its page; JSON adds its depth and referrer, which a field must not repeat.
  if (reading.with_source != false) {
    for (const FieldText& field : reading.fields) {
      if (field.name == "depth" || field.name == "referrer") {
        fail_in_text(field.label + ": the name " + field.name +
                     " is reserved with --follow (-h leaves it out)");
      }
    }
  }
}

// The main selector without a trailing pseudo-element, which sets the output as it does for a
// field: ::attr(NAME) and ::html as --attr NAME and --html, ::inner-text as --text-mode inner,
// ::text each child text node of a match (so "SEL *::text" gives every text node below).
std::string_view main_selector_text(Reading& reading) {
  const std::string_view text =
      without_transforms("selector", reading.given_selector, reading.options.select.transforms);
  if (!text.ends_with("::html") && !text.ends_with("::text") &&
      !text.ends_with("::inner-text") &&
      !(text.ends_with(")") && text.find("::attr(") != text.npos)) {
    return text;
  }
  const std::optional<FieldTarget> target = split_field_suffix(text);
  if (!target) {
    fail_in_text("selector: ::attr( needs an attribute name and ) at the end of '" +
                 std::string(text) + "'");
  }
  if (target->value == FieldValue::text) return text;  // no suffix after all: the parser says
  if (reading.output_options > 0) {
    fail("--raw, --html and --attr cannot be used with a selector ending in a pseudo-element");
  }
  if (target->selector.empty() && target->value != FieldValue::all_text_nodes) {
    fail_in_text("selector: a pseudo-element needs a selector before it");
  }
  SelectorOptions& select = reading.options.select;
  reading.pseudo_element = true;
  switch (target->value) {
    case FieldValue::html: select.output = MatchOutput::html; break;
    case FieldValue::text_nodes: select.output = MatchOutput::text_nodes; break;
    case FieldValue::all_text_nodes:
      // "*::text" alone: the text nodes of every element, as SELECTOR::text gives them.
      if (target->selector.empty()) {
        select.output = MatchOutput::text_nodes;
        return "*";
      }
      select.output = MatchOutput::all_text_nodes;
      break;
    case FieldValue::inner_text: select.inner_text = true; break;
    case FieldValue::attribute:
      select.output = MatchOutput::attribute;
      select.attribute = std::string(target->attribute);
      break;
    case FieldValue::text: break;
  }
  return target->selector;
}

// The selectors, the sources and the output settings of the selector mode proper.
void settle_selections(Reading& reading, std::vector<std::string_view> operands) {
  Options& options = reading.options;
  SelectorOptions& select = options.select;
  select.objects = !reading.fields.empty();
  if (reading.each && !select.objects) fail("--each needs --field or --fields");
  if (select.objects) {
    if (reading.output_options > 0) {
      fail("--raw, --html and --attr cannot be used with fields (end a field's selector in "
           "::html or ::attr(NAME))");
    }
    if (reading.nul) fail("-0 cannot be used with fields: objects are JSON");
  } else {
    if (operands.empty()) {
      fail("no selector given (scrap-extract SELECTOR [SOURCE]...; --built-in for the "
           "built-in record)");
    }
    const std::string first(operands[0]);
    if (operands.size() == 1) {
      const std::string_view what = source_like(first);
      if (!what.empty()) {
        fail(first + " is " + std::string(what) +
             ", not a selector; the built-in record needs --built-in");
      }
    }
    if (reading.output_options > 1) fail("--raw, --html and --attr cannot be combined");
    if (reading.output_options > 0 && select.inner_text) {
      fail("--text-mode inner is for text: it cannot be used with --raw, --html or --attr");
    }
    operands.erase(operands.begin());
  }
  if (reading.count && reading.json) fail("--count cannot be used with --json or --jsonl");
  if (reading.nul && reading.json) fail("-0 cannot be used with --json or --jsonl");
  // --count counts whatever -0 would end; objects are JSON lines unless --json.
  if (reading.count) {
    options.form = OutputForm::count;
  } else if (reading.json) {
    options.form = *reading.json;
  } else if (select.objects) {
    options.form = OutputForm::json_lines;
  } else {
    options.form = reading.nul ? OutputForm::nul_ended : OutputForm::lines;
  }
  for (std::string_view operand : operands) check_source(operand);
  options.sources.assign(operands.begin(), operands.end());
  if (options.sources.empty()) options.sources.emplace_back("-");
  settle_crawl(reading);
  // The selectors last: a fault in one is reported after those of the usage.
  for (const std::string& text : reading.follow) {
    const std::string label = "--follow " + text;
    if (values::transforms_start(text) != std::string::npos) {
      fail_in_text(label + ": transforms are for values, not for links");
    }
    std::optional<FieldTarget> target = split_field_suffix(text);
    if (!target ||
        (target->value != FieldValue::text && target->value != FieldValue::attribute)) {
      fail_in_text(label + ": only ::attr(NAME) may end a link's selector");
    }
    if (target->selector.empty()) fail_in_text(label + ": the link needs a selector");
    options.crawl.follow.push_back(
        {compile_selector(label, target->selector), std::string(target->attribute), text});
  }
  if (!select.objects) {
    const std::string_view text = main_selector_text(reading);
    select.selector = compile_selector("selector", text);
    // In a list, the suffix would be taken for every selector, not only the last one's.
    if (reading.pseudo_element && select.selector->outline().complexes.size() > 1) {
      fail_in_text("selector: a pseudo-element ends one selector, not a list ('" +
                   reading.given_selector + "')");
    }
  } else {
    if (reading.each) select.each = compile_selector(reading.each_label, *reading.each);
    std::unordered_set<std::string> names;
    for (const FieldText& text : reading.fields) select.fields.push_back(compile_field(text, names));
  }
}

// The selector mode's operands, selectors and output settings.
void settle_selector_mode(Reading& reading, std::vector<std::string_view> operands) {
  Options& options = reading.options;
  if (options.detect_encoding) {
    settle_detect_mode(reading, std::move(operands));
  } else {
    settle_selections(reading, std::move(operands));
  }
  options.with_source =
      reading.with_source.value_or(options.sources.size() > 1 || options.crawl.following());
  options.source_hidden = reading.with_source == false;
  if (reading.jobs) {
    options.jobs = *reading.jobs;
  } else {
    options.jobs = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, kMaxJobs);
  }
}

// `applying` is the option being applied while its row runs, null otherwise.
// The options that only say how a crawl runs, not what it is: left out of its definition.
bool runs_only(std::string_view name) {
  return name == "-o" || name == "--state" || name == "--jobs";
}

// The definition of a crawl, a word at a time: each as a JSON string, a space between.
void append_definition(std::string& definition, std::string_view word) {
  if (!definition.empty()) definition += ' ';
  append_json_string(definition, word);
}

Options read_arguments(std::span<const std::string_view> arguments, const OptionRow*& applying) {
  Reading reading;
  reading.options.user_agent = std::string(page_retrieval::kDefaultAgent);
  std::vector<std::string_view> operands;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_end || argument == "-" || !argument.starts_with("-")) {
      operands.push_back(argument);
      append_definition(reading.options.definition, argument);
      continue;
    }
    if (argument == "--") {
      options_end = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view name = argument.substr(0, equals);
    const OptionRow* row = nullptr;
    for (const OptionRow& candidate : kOptions) {
      if (candidate.name == name) row = &candidate;
    }
    if (row == nullptr) fail("unknown option " + std::string(name));
    std::string_view value;
    if (row->takes == Takes::nothing) {
      if (equals != std::string_view::npos) fail(std::string(name) + " takes no value");
    } else if (equals != std::string_view::npos) {
      value = argument.substr(equals + 1);
    } else if (row->takes == Takes::optional_value) {
      value = {};
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      fail(std::string(name) + " needs a value");
    }
    if (std::find(reading.given.begin(), reading.given.end(), row) == reading.given.end()) {
      reading.given.push_back(row);
    }
    applying = row;
    row->apply(reading, value);
    applying = nullptr;
    if (!runs_only(row->name)) {
      append_definition(reading.options.definition, name);
      if (row->takes != Takes::nothing) append_definition(reading.options.definition, value);
    }
    // --help and --version end the reading: the rest is not looked at.
    if (reading.options.action != Action::run) return std::move(reading.options);
  }
  Options& options = reading.options;
  if (!options.cacert.empty() && !options.capath.empty()) {
    fail("--cacert and --capath cannot be combined");
  }
  options.mode = options.dump_tree                                  ? Mode::dump
                 : reading.records_given || reading.built_in ? Mode::records
                                                                    : Mode::selector;
  check_modes(reading);
  if (options.mode == Mode::selector) {
    if (!operands.empty()) reading.given_selector = std::string(operands[0]);
    settle_selector_mode(reading, std::move(operands));
    options.source = options.sources[0];
    options.source_kind = source_kind(options.source);
    return std::move(options);
  }
  if (operands.empty()) fail("no source given (an address, a file, or - for standard input)");
  if (operands.size() > 1) fail("more than one source given: " + std::string(operands[1]));
  check_source(operands[0]);
  options.source = std::string(operands[0]);
  options.source_kind = source_kind(options.source);
  options.sources = {options.source};
  options.entry.desc = std::move(reading.records);
  options.form = reading.record_form.value_or(OutputForm::entry);
  return std::move(options);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine line;
  const OptionRow* applying = nullptr;
  try {
    line.options = read_arguments(arguments, applying);
  } catch (InputError& fault) {
    line.error = std::move(fault.message);
    // A fault in a selector's text (position 1) is no fault of the usage.
    line.usage_hint = applying != nullptr ? applying->usage_hint : fault.position == 0;
  }
  return line;
}

SourceKind source_kind(std::string_view source) {
  if (source == "-") return SourceKind::standard_input;
  if (starts_with_ignoring_case(source, "http://") ||
      starts_with_ignoring_case(source, "https://")) {
    return SourceKind::address;
  }
  return SourceKind::file;
}

std::vector<std::string_view> option_names() {
  std::vector<std::string_view> names;
  for (const OptionRow& row : kOptions) names.push_back(row.name);
  return names;
}

std::string help_text() {
  return R"(Usage: scrap-extract [OPTION]... SELECTOR [SOURCE]...
       scrap-extract [OPTION]... --field NAME=SELECTOR... [SOURCE]...
       scrap-extract --record ...|--records FILE|--built-in [OPTION]... SOURCE
       scrap-extract --dump-tree [OPTION]... SOURCE  (its tree, a node a line)
SOURCE: an http(s):// address, a file or - (standard input, the default); a web
archive (WARC) gives its pages, on --jobs N workers, in order; -o FILE: output.
  --raw | --html | --attr NAME   each match's text as it is, its HTML or its
                       NAME value (default: text; --text-mode inner: rendered)
  --json | --jsonl | -0  one JSON array, a JSON value a line, or NUL-ended texts
  --count              the number of matches (of texts, in the record modes)
  -H | -h              put SOURCE: before each result or not (default: if many)
  --each SELECTOR      a JSON object for each element matched, with...
  --field NAME=SELECTOR  a field from within it: the first match's text, or
                       ::attr(NAME), ::html at the end; NAME[]= every match
  --fields FILE        {"each": SELECTOR, "fields": {NAME: SELECTOR, ...}}
  --absolute           href, src and other URL attributes made absolute, from
  --base URL           the page's address or <base>, or URL (implies the above)
  SEL |> STEP  re re_all replace trim lower upper split join number int default
  --parser standard|lenient  --fragment CONTEXT (TAG, svg X, math X)
  --scripting on|off   parse as with scripting on or off (default off)
  --encoding LABEL     the pages' encoding unless a byte-order mark says one
  --detect-encoding    print each source's encoding and what decided it
  --explain[=all]      on stderr, why nothing matched (all: for every source)
  --follow SELECTOR    crawl from the sources: the href of the a, area, link
                       matched, or SELECTOR::attr(NAME), followed breadth first
  --max-pages N (1000)  --max-depth D  --max-pages-per-host N  --delay S (1)
  --scope host|domain|any (host)  --allow REGEX  --deny REGEX  on link addresses
  --follow-nofollow  --ignore-robots  --retries N (2)  --state DIR (with -o)
Record modes, the lenient parser and scrap's records, in the order given:
  --record [NAME=]'CONTEXT ITEM'
                       CONTEXT: TAG[ATTR*=KEY]; ITEM: TAG[ATTR*=KEY], TAG@ATTR
                       or TAG:contains(TEXT) (more forms in the manual)
  --records FILE       a JSON array of records    --built-in   scrap's record
  --format entry|json|lines    --trace  the extraction trace on standard error
Fetching and limits:
  --cacert FILE | --capath DIR     the certificate authorities
  --max-redirects N (default 5)    --show-redirects  list each on stderr
  --timeout S  --connect-timeout S  each wait; each connect, TLS (30; 0: none)
  --max-time SECONDS   each whole fetch, redirects included (default none)
  --allow-downgrade    follow a redirect from https to http   --help | --version
  --user-agent TEXT  (default )" +
         std::string(page_retrieval::kDefaultAgent) + R"()  --cookie N=V  --cookie-jar FILE
  --header 'N: V'  sent to the host asked (repeatable); --location-trusted: all
  --warc FILE          every request and response kept there as a web archive
  --max-connections-per-host N ()" +
         std::to_string(page_retrieval::kDefaultConnectionsPerHost) +
         R"(; 1 crawling)  --max-retry-wait SECONDS (60)
  --max-size BYTES ()" + size_text(kDefaultMaxSize) +
         R"(; K, M, G)   --max-results N (default )" + std::to_string(kDefaultMaxResults) +
         R"()
  --max-record-size BYTES (default )" + size_text(kDefaultMaxRecordSize) +
         R"()   --stats  archive counts on stderr
Exit status: 0 if anything matched (or the tree printed), 1 if not, 2 on failure
Examples:
  scrap-extract h1 https://example.org/
  scrap-extract --each li --field name=a --field 'url=a::attr(href)' *.html
)";
}

}  // namespace extract
