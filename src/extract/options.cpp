#include "extract/options.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "extract/input_error.hpp"
#include "extract/page_source.hpp"
#include "extract/records_file.hpp"
#include "extract/selector.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "scrap/built_in.hpp"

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

// Bytes as N or N followed by K, M or G (powers of 1024); zero and more than 2^50 are refused.
std::optional<std::int64_t> read_size(std::string_view text) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': shift = 10; break;
      case 'M': shift = 20; break;
      case 'G': shift = 30; break;
      default: break;
    }
  }
  if (shift != 0) text.remove_suffix(1);
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  constexpr std::int64_t kMost = std::int64_t{1} << 50;
  if (value == 0 || value > (kMost >> shift)) return std::nullopt;
  return value << shift;
}

// The message and a copy of the record with a caret under the faulty byte.
std::string record_fault(std::size_t number, std::string_view text, const InputError& error) {
  std::string message = "--record " + std::to_string(number) + ", position " +
                        std::to_string(error.position) + ": " + error.message + "\n  ";
  message += text;
  message += "\n  ";
  for (std::size_t i = 0; i + 1 < error.position && i < text.size(); ++i) {
    message += text[i] == '\t' ? '\t' : ' ';
  }
  message += '^';
  return message;
}

// What the arguments read so far have given.
struct Reading {
  Options options;
  std::vector<scrap::Descriptor> records;
  std::size_t record_options = 0;  // --record options read, numbering their faults
  bool records_given = false;       // --record or --records
  bool parser_given = false;
  bool fragment_given = false;
  bool scripting_given = false;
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
  for (scrap::Descriptor& d : file.records) reading.records.push_back(std::move(d));
}

void set_format(Reading& reading, std::string_view value) {
  if (value == "entry") {
    reading.options.format = OutputFormat::entry;
  } else if (value == "json") {
    reading.options.format = OutputFormat::json;
  } else if (value == "lines") {
    reading.options.format = OutputFormat::lines;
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

void set_max_results(Reading& reading, std::string_view value) {
  std::optional<std::int64_t> count = read_count(value);
  if (!count || *count == 0) {
    fail("--max-results needs a whole number above 0, not " + std::string(value));
  }
  reading.options.max_results = *count;
}

// The agent is sent as a header line: a line break or NUL in it would end the line.
void set_user_agent(Reading& reading, std::string_view value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    fail("--user-agent must not hold CR, LF or NUL");
  }
  reading.options.user_agent = std::string(value);
}

void set_parser(Reading& reading, std::string_view value) {
  if (value == "standard") {
    reading.options.dump.parser = Parser::standard;
  } else if (value == "lenient") {
    reading.options.dump.parser = Parser::lenient;
  } else {
    fail("unknown parser " + std::string(value) + " (standard or lenient)");
  }
  reading.parser_given = true;
}

void set_fragment(Reading& reading, std::string_view value) {
  reading.options.dump.fragment = read_fragment_name(value);
  if (!reading.options.dump.fragment) {
    fail("--fragment needs a tag name, or svg NAME or math NAME, not '" + std::string(value) +
         "'");
  }
  reading.fragment_given = true;
}

void set_scripting(Reading& reading, std::string_view value) {
  if (value == "on") {
    reading.options.dump.scripting = true;
  } else if (value == "off") {
    reading.options.dump.scripting = false;
  } else {
    fail("--scripting needs on or off, not " + std::string(value));
  }
  reading.scripting_given = true;
}

// The combinations that --dump-tree and the parser options allow.
void check_modes(const Reading& reading) {
  if (reading.options.dump_tree) {
    if (reading.records_given) fail("--dump-tree takes no records (--record, --records)");
    if (reading.options.dump.parser == Parser::lenient &&
        (reading.fragment_given || reading.scripting_given)) {
      fail("--fragment and --scripting need the standard parser");
    }
    return;
  }
  if (reading.parser_given) fail("--parser: the record modes always use the lenient parser");
  if (reading.fragment_given) fail("--fragment needs --dump-tree");
  if (reading.scripting_given) fail("--scripting needs --dump-tree");
}

enum class Takes { nothing, value };

struct OptionRow {
  std::string_view name;
  Takes takes;
  void (*apply)(Reading& reading, std::string_view value);  // value empty when it takes none
  // Whether the pointer to --help follows a fault found while applying it: not when the fault
  // is in the text of a record or a records file rather than in the command's usage.
  bool usage_hint = true;
};

constexpr OptionRow kOptions[] = {
    {"--record", Takes::value, add_record, false},
    {"--records", Takes::value, add_records_file, false},
    {"--format", Takes::value, set_format},
    {"--count", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.format = OutputFormat::count; }},
    {"--trace", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.trace = true; }},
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
    {"--max-results", Takes::value, set_max_results},
    {"--user-agent", Takes::value, set_user_agent},
    {"--show-redirects", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.show_redirects = true; }},
    {"--dump-tree", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.dump_tree = true; }},
    {"--fragment", Takes::value, set_fragment},
    {"--scripting", Takes::value, set_scripting},
    {"--parser", Takes::value, set_parser},
    {"--help", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.action = Action::help; }},
    {"--version", Takes::nothing,
     [](Reading& reading, std::string_view) { reading.options.action = Action::version; }},
};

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

// `applying` is the option being applied while its row runs, null otherwise.
Options read_arguments(std::span<const std::string_view> arguments, const OptionRow*& applying) {
  Reading reading;
  reading.options.user_agent = std::string(page_retrieval::kDefaultAgent);
  std::vector<std::string_view> sources;
  bool options_end = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (options_end || argument == "-" || !argument.starts_with("-")) {
      sources.push_back(argument);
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
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      fail(std::string(name) + " needs a value");
    }
    applying = row;
    row->apply(reading, value);
    applying = nullptr;
    // --help and --version end the reading: the rest is not looked at.
    if (reading.options.action != Action::run) return std::move(reading.options);
  }
  Options& options = reading.options;
  if (!options.cacert.empty() && !options.capath.empty()) {
    fail("--cacert and --capath cannot be combined");
  }
  check_modes(reading);
  if (sources.empty()) fail("no source given (an address, a file, or - for standard input)");
  if (sources.size() > 1) fail("more than one source given: " + std::string(sources[1]));
  check_source(sources[0]);
  options.source = std::string(sources[0]);
  options.source_kind = source_kind(options.source);
  if (reading.records.empty()) reading.records.push_back(scrap::built_in_descriptor());
  options.entry.desc = std::move(reading.records);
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
    line.usage_hint = applying == nullptr || applying->usage_hint;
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

std::string size_text(std::int64_t bytes) {
  constexpr std::string_view kUnits[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    const int shift = 30 - 10 * i;
    const std::int64_t unit = std::int64_t{1} << shift;
    if (bytes >= unit && bytes % unit == 0) {
      return std::to_string(bytes >> shift) + " " + std::string(kUnits[i]);
    }
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string help_text() {
  return R"(Usage: scrap-extract [OPTION]... SOURCE

Extracts texts from one HTML page with description records and prints them.
SOURCE is an http:// or https:// address, a file, or - for standard input.
The page is read as it is: no character set is converted.

Records (any number, in the order given; without any, the built-in record
  div[class*=css-19re50j] p[class*=css-svet6u] named "test"):
  --record [NAME=]'CONTEXT ITEM'
                       CONTEXT: TAG, TAG[ATTR] or TAG[ATTR*=KEY]
                       ITEM:    TAG[ATTR*=KEY]   text of items whose ATTR contains KEY
                                TAG@ATTR         value of ATTR
                                TAG:contains(TEXT)
                                                 text of items whose text contains TEXT
                                TAG[ATTR]:contains(TEXT)
                                                 the same, among items carrying ATTR
                       Quote a text with " or ' to hold blanks or brackets.
  --records FILE       a JSON array of objects with the fields name, html_tag,
                       html_context_tag, html_context_attrs, html_context_key,
                       contains_string, aattrs, attrs_key

Output (on standard output):
  --format entry       the filled records as scrap prints them (the default)
  --format json        the records with their content arrays as JSON
  --format lines       every text found on a line of its own, as it is
  --count              the number of texts found and their total bytes
  --trace              the extraction trace on standard error

Tree dump (instead of the records):
  --dump-tree          print the page's tree, a node on each line as
                       "| " and two spaces for each level of depth
  --fragment CONTEXT   parse the page as the content of CONTEXT: a tag name,
                       or svg NAME or math NAME for a foreign element
  --scripting on|off   parse as with scripting on or off (default off)
  --parser standard|lenient
                       the parser whose tree is printed (default standard);
                       the record modes always use the lenient parser

Fetching:
  --cacert FILE        certificate authorities from FILE (.pem or .crt)
  --capath DIR         certificate authorities from DIR
  --max-redirects N    follow at most N redirects (default 5)
  --timeout SECONDS    limit for each network wait (default 30; 0: none)
  --connect-timeout SECONDS
                       limit for connecting to each address and for the TLS
                       handshake (default 30; 0: none)
  --max-time SECONDS   limit for the whole fetch, redirects included
                       (default none; 0: none)
  --allow-downgrade    follow a redirect from https to http
  --user-agent TEXT    the user-agent sent (default )" +
         std::string(page_retrieval::kDefaultAgent) + R"();
                       no CR, LF or NUL
  --show-redirects     list each redirect followed on standard error

Limits:
  --max-size BYTES     the most bytes of a page, fetched or read
                       (default )" +
         size_text(kDefaultMaxSize) + R"(); K, M and G multiply by 1024,
                       1024^2 and 1024^3
  --max-results N      the most texts found; more fail the run
                       (default )" +
         std::to_string(kDefaultMaxResults) + R"()
  A --records file holds at most )" +
         size_text(kMaxRecordsFileSize) + R"(.

  --help               show this text
  --version            show the version

Exit status: 0 when something was found (or the tree printed), 1 when nothing
matched, 2 on failure.
)";
}

}  // namespace extract
