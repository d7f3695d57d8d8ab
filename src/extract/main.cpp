// scrap-extract: CSS selectors, or the scrap engine with any records, on any pages. Reads the
// command line (all of it, records and fields files and selectors included, before anything is
// fetched). The selector mode runs its sources on a pool of workers (extract/selector_run.hpp),
// each failed source reported on one line. The record modes read or fetch their one page, parse it
// once, run the extraction pass and print the result in the chosen format; with --dump-tree
// the page's tree is printed instead. A failure of those (or a failed write of the selector
// mode) is caught here only: the client is closed, then the failure report is written.
//
// Exit status: 0 when something was found or the tree printed, 1 when nothing matched, 2 on
// any failure (command line, fetch, read, the guard on nested calls, exhausted memory).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "lenient/html_parser.hpp"
#include "extract/selector_run.hpp"
#include "extract/fetching.hpp"
#include "extract/options.hpp"
#include "extract/output.hpp"
#include "extract/page_encoding.hpp"
#include "extract/page_source.hpp"
#include "extract/tree_dump.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/tls_library.hpp"
#include "records/extraction.hpp"
#include "records/text_forms.hpp"
#include "support/call_chain.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "url/url.hpp"

namespace {

constexpr int kFailureStatus = 2;
constexpr int kNothingFound = 1;


std::string formatted(const extract::Options& options, const records::Entry& result,
                      const extract::Totals& totals) {
  switch (options.form) {
    case extract::OutputForm::json_array: return extract::json_form(result);
    case extract::OutputForm::lines: return extract::lines_form(result);
    case extract::OutputForm::count: return extract::count_form(totals);
    default: return records::text_form(result) + '\n';
  }
}


// The record modes and the dump on their one page, `frame` (main's) marked at each step.
int run_page_modes(const extract::Options& options, support::Frame& frame) {
  const bool fetching = options.source_kind == extract::SourceKind::address;
  // Without --trace the pass builds no trace at all: its text forms can dwarf the page.
  std::FILE* trace = options.trace ? stderr : nullptr;
  // Each trace line is flushed whole; a buffer makes that one write instead of one per piece.
  if (trace != nullptr) std::setvbuf(stderr, nullptr, _IOFBF, 64 * 1024);

  std::optional<page_retrieval::FetchClient> client;
  try {
    extract::PageText page;
    std::string content_type;  // of a fetched page: its charset decides the dump's encoding
    if (fetching) {
      frame.at();
      client.emplace(extract::open_fetch_client(options));
      frame.at();
      page_retrieval::FetchResult fetched = page_retrieval::fetch(*client, options.source);
      content_type = std::move(fetched.content_type);
      page = extract::PageText(std::move(fetched.body));
      frame.at();
      page_retrieval::close_client(*client);
    } else {
      frame.at();
      page = extract::map_page(options.source, options.max_size);
    }
    // Everything read from a mapped page, the parse and the pass, runs under the guard.
    extract::ShrinkGuard guard(page);
    if (options.dump_tree) {
      frame.at();
      // The standard parser reads the page decoded into UTF-8; the lenient one its bytes.
      std::string decoded;
      const std::string_view text =
          options.parse.parser == extract::Parser::standard
              ? extract::utf8_text(page.view(),
                                   extract::page_hints(options.page_encoding, content_type),
                                   decoded)
                    .text
              : page.view();
      extract::write_tree_dump(text, options.parse, guard);
      return 0;
    }
    frame.at();
    lenient::Tree tree;
    const lenient::Node& root = lenient::parse_page(page.view(), tree);
    frame.at();
    // The texts go into a copy of the records, except for --count, which keeps none.
    records::Entry result = options.entry;
    extract::Totals totals;
    const bool keep = options.form != extract::OutputForm::count;
    const auto most = static_cast<std::uint64_t>(options.max_results);
    records::getEntryFromHtml(options.entry, root, trace,
                            [&](std::size_t descriptor, std::string&& text) {
                              if (totals.results == most) {
                                support::raise(support::FailureKind::ValueError,
                                               "more than " + std::to_string(most) +
                                                   " results (--max-results)");
                              }
                              ++totals.results;
                              totals.bytes += text.size();
                              if (keep) result.desc[descriptor].content.push_back(std::move(text));
                            });
    frame.at();
    guard.check();
    extract::write_output(formatted(options, result, totals));
    return totals.results > 0 ? 0 : kNothingFound;
  } catch (const support::Failure& failure) {
    if (client) extract::close_quietly(*client);
    support::write_failure_report(failure);
    return kFailureStatus;
  }
}

// The run's cookies: the jar's file when there is one (none yet is an empty jar), then
// --cookie for the host of each address given. False, with the message written, when the file
// cannot be read or holds a line that is no cookie.
bool open_cookies(extract::Options& options) {
  options.cookies = std::make_shared<crawl::CookieJar>();
  const std::string& path = options.cookie_jar_file;
  if (!path.empty()) {
    std::string text;
    // A jar of more than 64 MiB is no cookie file.
    const int code = extract::read_whole_file(path, text, std::size_t{64} << 20);
    if (code != 0 && code != ENOENT) {
      support::write_standard_error("scrap-extract: --cookie-jar " + path + ": " +
                                    std::strerror(code) + "\n");
      return false;
    }
    crawl::CookieFileError error;
    if (!options.cookies->read_file(text, std::time(nullptr), error)) {
      support::write_standard_error("scrap-extract: --cookie-jar " + path + ", line " +
                                    std::to_string(error.line) + ": " + error.message + "\n");
      return false;
    }
  }
  for (const std::string& source : options.sources) {
    if (extract::source_kind(source) != extract::SourceKind::address) continue;
    const std::optional<url::Url> url = url::parse(source);
    if (!url || !url->host) continue;
    for (const auto& [name, value] : options.start_cookies) {
      options.cookies->add(name, value, *url->host);
    }
  }
  return true;
}

// The jar written back whole: a kill while writing leaves the old one.
bool save_cookies(const extract::Options& options) {
  const std::string& path = options.cookie_jar_file;
  const int code =
      extract::replace_whole_file(path, options.cookies->file_text(std::time(nullptr)));
  if (code == 0) return true;
  support::write_standard_error("scrap-extract: --cookie-jar " + path + ": cannot write it: " +
                                std::strerror(code) + "\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  support::set_failure_exit_status(kFailureStatus);
  support::prepare_process();

  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  extract::CommandLine command_line = extract::parse_command_line(arguments);
  if (!command_line.error.empty()) {
    std::string text = "scrap-extract: " + command_line.error + "\n";
    if (command_line.usage_hint) text += "Try 'scrap-extract --help' for more information.\n";
    support::write_standard_error(text);
    return kFailureStatus;
  }
  extract::Options& options = command_line.options;
  if (options.action == extract::Action::help) {
    std::fputs(extract::help_text().c_str(), stdout);
    return 0;
  }
  if (options.action == extract::Action::version) {
    std::fputs("scrap-extract " SCRAP_VERSION "\n", stdout);
    return 0;
  }

  // -o: the file takes standard output's place. A crawl kept in --state goes on with its file
  // as it is (the run cuts it back to its last committed page).
  if (!options.output_file.empty()) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (options.state_dir.empty() ? O_TRUNC : 0);
    const int fd = ::open(options.output_file.c_str(), flags, 0666);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) {
      support::write_standard_error("scrap-extract: -o " + options.output_file + ": " +
                                    std::strerror(errno) + "\n");
      return kFailureStatus;
    }
    ::close(fd);
    extract::set_output_name(options.output_file);
  }

  // --warc: the archive is opened before anything is fetched, and the cryptography library
  // with it. A crawl kept in --state decides where its archive goes on.
  if (!options.warc_file.empty()) {
    try {
      page_retrieval::sha1_digest({});
    } catch (const support::Failure& failure) {
      support::write_standard_error("scrap-extract: --warc " + options.warc_file + ": " +
                                    failure.message() + "\n");
      return kFailureStatus;
    }
    const int fd = ::open(options.warc_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      support::write_standard_error("scrap-extract: --warc " + options.warc_file + ": " +
                                    std::strerror(errno) + "\n");
      return kFailureStatus;
    }
    options.archive = std::make_shared<web_archive::WarcWriter>(fd, options.warc_file,
                                                                page_retrieval::sha1_digest);
    if (options.state_dir.empty()) {
      try {
        options.archive->start();
      } catch (const support::Failure& failure) {
        support::write_standard_error("scrap-extract: --warc " + options.warc_file + ": " +
                                      failure.message() + "\n");
        return kFailureStatus;
      }
    }
  }

  if (!options.cookie_jar_file.empty() || !options.start_cookies.empty()) {
    if (!open_cookies(options)) return kFailureStatus;
  }

  int status = 0;
  if (options.mode == extract::Mode::selector) {
    support::Frame frame("main");
    try {
      status = extract::run_selector_mode(options);
    } catch (const support::Failure& failure) {
      support::write_failure_report(failure);
      status = kFailureStatus;
    }
  } else {
    support::Frame frame("main");
    status = run_page_modes(options, frame);
  }
  if (!options.cookie_jar_file.empty() && !save_cookies(options)) return kFailureStatus;
  return status;
}
