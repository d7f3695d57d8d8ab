#pragma once
// The command line of scrap-extract: its mode, options, records or selectors, and sources.
// Everything is read and checked here, records and fields files and selectors included,
// before anything is fetched.
//
// The modes:
//   selector mode  SELECTOR [SOURCE...] (or --each/--field/--fields and [SOURCE...]): the
//                  standard parser (or --parser lenient), any number of sources, standard input
//                  when none is given;
//   record modes   --record, --records or --built-in, and one SOURCE: the lenient parser;
//   dump mode      --dump-tree and one SOURCE.
// --detect-encoding is a form of the selector mode without a selector: every operand is a
// source, and the options of what is matched and written cannot be given.
// An option of one mode given in another is an error naming both.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crawl/cookies.hpp"
#include "encoding/encoding.hpp"
#include "extract/byte_sizes.hpp"
#include "extract/follow_links.hpp"
#include "extract/output.hpp"
#include "extract/selection.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "pattern/pattern.hpp"
#include "extract/page_parse.hpp"
#include "records/records.hpp"
#include "web_archive/warc_writer.hpp"

namespace extract {

inline constexpr std::int64_t kDefaultMaxSize = std::int64_t{256} << 20;
inline constexpr std::int64_t kDefaultMaxResults = 5'000'000;
inline constexpr std::int64_t kDefaultMaxRecordSize = std::int64_t{64} << 20;
// The most bytes of a --records file.
inline constexpr std::int64_t kMaxRecordsFileSize = std::int64_t{16} << 20;

// The most workers of --jobs.
inline constexpr std::int64_t kMaxJobs = 256;

enum class Action { run, help, version };
enum class Mode { selector, records, dump };
enum class SourceKind { address, file, standard_input };
// --explain: off; for each source where nothing matched; for every source (=all).
enum class Explain { off, failures, all };
// --scope: the links a crawl follows: to its start page's host and port, or to any.
// host: the start page's host and port; domain: its registrable domain (any port or scheme).
enum class CrawlScope { host, domain, any };

inline constexpr std::int64_t kDefaultMaxPages = 1'000;
inline constexpr std::int64_t kDefaultCrawlDelayMs = 1'000;
inline constexpr std::int64_t kDefaultCrawlRetries = 2;
inline constexpr std::int64_t kDefaultMaxRetryWaitMs = 60'000;

// A crawl of the selector mode (--follow): the sources are its start pages, and the pages their
// links reach, breadth first, get the same extraction. Empty `follow`: no crawl.
struct CrawlOptions {
  std::vector<FollowSelector> follow;
  std::int64_t max_pages = kDefaultMaxPages;   // every page fetched, the start pages included
  std::optional<std::int64_t> max_depth;       // the start pages are at depth 0
  std::optional<std::int64_t> max_pages_per_host;
  CrawlScope scope = CrawlScope::host;
  // A link is followed only when its address matches one of `allow` (when any is given) and
  // none of `deny`.
  std::vector<pattern::Pattern> allow;
  std::vector<pattern::Pattern> deny;
  bool follow_nofollow = false;                // links with rel=nofollow are followed too
  std::int64_t delay_ms = kDefaultCrawlDelayMs;  // between request starts to one host
  bool ignore_robots = false;
  std::int64_t retries = 0;                    // of a transient failure; kDefaultCrawlRetries
  std::int64_t max_retry_wait_ms = kDefaultMaxRetryWaitMs;

  bool following() const noexcept { return !follow.empty(); }
};

struct Options {
  Action action = Action::run;
  Mode mode = Mode::selector;
  // The sources in order: one in the record and dump modes; "-" when the selector mode has none.
  std::vector<std::string> sources;
  std::string source;     // the first source: an http(s) address, a file path, or "-"
  SourceKind source_kind = SourceKind::file;
  records::Entry entry;     // the records in command-line order; the built-in one for --built-in
  // The form of the results: the record modes' --format or --count; the selector mode's
  // lines, -0, --json, --jsonl or --count (objects are JSON lines unless --json).
  OutputForm form = OutputForm::entry;
  bool trace = false;     // the extraction trace on standard error
  std::string cacert;     // certificate-authority file; empty: the fixed candidates
  std::string capath;     // certificate-authority directory; empty: the fixed candidates
  std::int64_t max_redirects = page_retrieval::kDefaultRedirectLimit;
  std::int64_t timeout_ms = 30'000;  // for each network wait; page_retrieval::kNoTimeout: none
  std::string user_agent;            // set to the client's default by parse_command_line
  bool show_redirects = false;      // list each redirect followed on standard error
  // Each address tried and the TLS handshake; page_retrieval::kNoTimeout: no limit.
  std::int64_t connect_timeout_ms = 30'000;
  std::int64_t max_time_ms = page_retrieval::kNoTimeout;  // a whole fetch, redirects included
  // The most bytes of a page: a response body, a file or any other source.
  std::int64_t max_size = kDefaultMaxSize;
  bool allow_downgrade = false;  // a redirect from https to http is followed
  // --header: sent with every request of the address asked for, and with --location-trusted
  // after a redirect to another host too.
  page_retrieval::HeaderTable headers;
  bool location_trusted = false;
  std::int64_t max_results = kDefaultMaxResults;  // more texts found fail the run
  // --dump-tree: the page's tree is printed instead of running the records, parsed as `parse`
  // says (the standard parser unless --parser lenient).
  bool dump_tree = false;
  // The parse of the dump and selector modes.
  ParseSettings parse;
  // --encoding: the encoding of every page unless its byte-order mark says another (the
  // standard parser only).
  std::optional<encoding::Encoding> page_encoding;
  // The selector mode: what is matched and written, whether each result names its source
  // (-H, -h; by default when there are several sources), and the workers (--jobs; default
  // the number of processors).
  SelectorOptions select;
  bool with_source = false;
  std::int64_t jobs = 1;
  // The connections open at once to one host, over all workers.
  std::int64_t max_connections_per_host =
      static_cast<std::int64_t>(page_retrieval::kDefaultConnectionsPerHost);
  // --detect-encoding: each source's encoding is printed instead.
  bool detect_encoding = false;
  // -h given: for the pages of a web archive too, JSON leaves out "source", "record", "date".
  bool source_hidden = false;
  // Web archives (selector mode): the largest record read, and --stats at the end.
  std::int64_t max_record_size = kDefaultMaxRecordSize;
  bool stats = false;
  // The selector mode: why the selectors matched nothing, on standard error (extract/explain.hpp).
  Explain explain = Explain::off;
  CrawlOptions crawl;
  // -o: the results go to this file instead of standard output; empty for standard output.
  std::string output_file;
  // --state: the crawl's state directory, and the definition it is kept for (the arguments
  // but those that only say how to run: -o, --state, --jobs), as one line.
  std::string state_dir;
  std::string definition;
  // --warc: every exchange of the run's fetches kept as a web archive in this file (opened by
  // main, into `archive`); empty for none.
  std::string warc_file;
  std::shared_ptr<web_archive::WarcWriter> archive;
  // --cookie-jar: the cookie file read at the start and written at the end; --cookie: cookies
  // to start with (NAME, VALUE), for the host of each address given. `cookies` is the run's
  // store when either is given (made by main).
  std::string cookie_jar_file;
  std::vector<std::pair<std::string, std::string>> start_cookies;
  std::shared_ptr<crawl::CookieJar> cookies;
};

struct CommandLine {
  Options options;
  // Empty when the command line is good; otherwise the text to show (without the program
  // name; it may span lines, without the last line feed), and `usage_hint` says whether the
  // pointer to --help belongs after it.
  std::string error;
  bool usage_hint = false;
};

// `arguments` excludes the program name. A --records file that cannot be read is an error here.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

// An address when the text starts with "http://" or "https://" (scheme in any letter case);
// "-" is standard input; anything else is a file path.
SourceKind source_kind(std::string_view source);


// The --help text, ending with a line feed.
std::string help_text();

// The name of every option the command line takes, in the order of its table.
std::vector<std::string_view> option_names();

}  // namespace extract
