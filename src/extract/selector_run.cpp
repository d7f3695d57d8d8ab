#include "extract/selector_run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <unordered_map>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "crawl/politeness.hpp"
#include "crawl/retry.hpp"
#include "crawl/robots.hpp"
#include "encoding/sniff.hpp"
#include "extract/archive_run.hpp"
#include "extract/crawl_frontier.hpp"
#include "extract/crawl_journal.hpp"
#include "extract/explain.hpp"
#include "extract/fetching.hpp"
#include "extract/follow_links.hpp"
#include "extract/links.hpp"
#include "extract/ordered_pool.hpp"
#include "extract/output.hpp"
#include "extract/page_encoding.hpp"
#include "extract/page_source.hpp"
#include "extract/progress_line.hpp"
#include "extract/run_reports.hpp"
#include "extract/source_result.hpp"
#include "page_retrieval/host_gate.hpp"
#include "page_retrieval/web_address.hpp"
#include "support/process.hpp"
#include "web_archive/payload.hpp"

namespace extract {
namespace {

// The most bytes of output waiting for the sources before them.
constexpr std::size_t kWaitingBudget = std::size_t{64} << 20;

// The most bytes of a source's --html output that a worker holds. Past them the source keeps
// its tree, and the rest is written in its turn as it is produced, a chunk at a time, by the
// thread that writes: nested matches repeat their descendants, so their HTML can be far larger
// than the page. An output within them is made by the worker, as every other output is, so
// that the writing thread does not serialize the pages of a run. Without a pool the turn comes
// at once, and the worker holds no more than a chunk.
constexpr std::size_t kHeldOutput = std::size_t{4} << 20;
// What a page kept with its tree weighs against the budget, a byte of the page: about what the
// tree takes (from about one for an ordinary page to 25 for deeply nested markup).
constexpr std::size_t kHeldBytesPerPageByte = 10;

// The redirects a robots.txt fetch follows.
constexpr int kRobotsRedirects = 5;

// The bytes of pages that keep one worker busy long enough to be worth its thread.
constexpr std::uint64_t kBytesPerWorker = std::uint64_t{1} << 20;
// What a source costs besides its bytes (opening, mapping, a parse started, a result handed
// on), as the bytes that cost as much: a file of 1 KB takes about as long as 16 KB of page.
constexpr std::uint64_t kBytesPerSource = std::uint64_t{16} << 10;

// The workers the sources give work for, at most `jobs`: when every source is a regular file,
// one for each kBytesPerWorker of their bytes and costs (at least one), and no more than the
// processors, since reading files is the processors' work; a source of unknown size (an
// address, standard input, a pipe among the files stat'ed) may be slow or an archive, and
// keeps all `jobs`. Once the files seen give the processors work, the rest are only told
// apart by name. More workers than the work, or than the processors for it, only contend.
std::size_t workers_for(const std::vector<std::string>& sources, std::size_t jobs) {
  if (jobs <= 1) return 1;
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t enough = static_cast<std::uint64_t>(jobs) * kBytesPerWorker;
  const std::uint64_t for_processors = static_cast<std::uint64_t>(processors) * kBytesPerWorker;
  std::uint64_t bytes = 0;
  for (const std::string& source : sources) {
    // Past the processors' worth, the cap applies unless a source is no file: the rest are
    // only told apart by name, without a stat each.
    if (bytes >= for_processors) {
      if (source_kind(source) != SourceKind::file) return jobs;
      continue;
    }
    struct stat status {};
    if (source_kind(source) != SourceKind::file || ::stat(source.c_str(), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
      return jobs;
    }
    bytes += static_cast<std::uint64_t>(status.st_size) + kBytesPerSource;
    if (bytes >= enough && jobs <= processors) return jobs;
  }
  const std::uint64_t by_work = std::max<std::uint64_t>(1, (bytes + kBytesPerWorker - 1) /
                                                               kBytesPerWorker);
  return static_cast<std::size_t>(std::min<std::uint64_t>({jobs, by_work, processors}));
}

// Whether a crawled page is parsed: a Content-Type of HTML, or none to go by and bytes that
// sniff as HTML. A file is always a page.
bool is_html_page(const OpenedSource& opened, std::string_view bytes, bool fetched) {
  if (!fetched) return true;
  const std::optional<bool> html = web_archive::html_type(opened.content_type);
  return html ? *html : web_archive::sniffs_as_html(bytes);
}

class SelectorRun final : public ArchiveHost {
 public:
  explicit SelectorRun(const Options& options)
      : options_(options),
        // A crawl's pages are addresses, whatever its start pages are.
        jobs_(options.crawl.following()
                  ? static_cast<std::size_t>(options.jobs)
                  : workers_for(options.sources, static_cast<std::size_t>(options.jobs))),
        gate_(static_cast<std::size_t>(options.max_connections_per_host)),
        workers_(std::max<std::size_t>(jobs_, 1)),
        held_output_(pool_runs(options.sources.size(), jobs_) ? kHeldOutput : kOutputChunk),
        array_(options.form == OutputForm::json_array),
        field_report_(options.select) {
    archive_.jobs = jobs_;
    archive_.pool_side = pool_runs(options.sources.size(), jobs_) ? &pool_side_ : nullptr;
    archive_.max_record_size = static_cast<std::uint64_t>(options.max_record_size);
    archive_.among_many = options.sources.size() > 1;
    // The keys of an archive page's JSON, which a field of the same name would repeat in each
    // object (readers of JSON keep one of the two): such a field fails the archive.
    if (is_json(options.form) && !options.source_hidden) {
      for (const FieldDefinition& field : options.select.fields) {
        if (field.name == "record" || field.name == "date") {
          archive_.repeated_key = field.name;
          break;
        }
      }
    }
  }

  int run() {
    const auto started = std::chrono::steady_clock::now();
    // Over many pages, the memory of one page's tree serves the next: kept by the allocator
    // rather than given back and faulted in again (zeroed by the kernel) for every page. Not
    // for the pages of one archive (archive_run.hpp).
    if (options_.sources.size() > 1) {
      set_allocator_thresholds(kBatchMmapThreshold, kBatchTrimThreshold);
    }
    const auto work = [this](std::size_t index, std::size_t worker) {
      return this->work(index, worker);
    };
    const auto emit = [this](std::size_t index, SourceResult& result) { this->emit(index, result); };
    const auto weigh = [](const SourceResult& result) {
      return result.output.bytes.size() + result.failure.size() + result.explanation.text.size() +
             (result.archive ? result.archive->head.size() : 0) +
             (result.held ? kHeldBytesPerPageByte * result.held->page_size : 0);
    };
    const auto idle = [this](std::size_t worker) noexcept { release(worker); };
    try {
      if (options_.crawl.following()) {
        frontier_.emplace(options_.crawl, options_.sources);
        follow_found_.assign(options_.crawl.follow.size(), false);
        std::random_device seed;
        for (std::size_t worker = 0; worker < workers_.size(); ++worker) {
          randoms_.emplace_back(seed());
        }
        robots_clients_.resize(workers_.size());
        politeness_.emplace(crawl::PolitenessLimits{
            static_cast<std::size_t>(options_.max_connections_per_host),
            std::chrono::milliseconds(options_.crawl.delay_ms)});
        claimed_.resize(workers_.size());
        waiting_in_pick_.assign(workers_.size(), false);
        progress_.emplace(::isatty(STDERR_FILENO) == 1,
                          [this, started] { return progress_text(started); });
        // A host given back may be what a waiting worker waits for.
        politeness_->on_release([this] {
          if (poke_) poke_();
        });
        const auto crawl_work = [this](std::size_t index, std::size_t worker) {
          return this->crawl_work(index, worker);
        };
        const auto crawl_emit = [this](std::size_t index, SourceResult& result, auto& grow) {
          this->crawl_emit(index, result, grow);
        };
        const auto crawl_weigh = [&weigh](const SourceResult& result) {
          std::size_t bytes = weigh(result) + result.archive_records.size();
          for (const std::string& link : result.links) bytes += link.size();
          return bytes;
        };
        const auto pick = [this](std::size_t worker, std::span<const std::size_t> candidates,
                                 crawl::SteadyTime& ready_at) {
          return this->pick(worker, candidates, ready_at);
        };
        std::size_t first = 0;
        if (!options_.state_dir.empty()) {
          std::string error;
          journal_ = CrawlJournal::open(options_.state_dir, options_.definition, error);
          if (!journal_) {
            progress_.reset();
            support::write_standard_error("scrap-extract: " + error + "\n");
            return 2;
          }
          if (!resume()) {
            progress_.reset();
            return 2;
          }
          first = journal_->entries().size();
          journal_->entries() = {};
        }
        run_growing<SourceResult>(first, frontier_->size(), jobs_, kWaitingBudget, crawl_work,
                                  crawl_emit, crawl_weigh, idle, pick, poke_);
      } else {
        run_in_order<SourceResult>(options_.sources.size(), jobs_, kWaitingBudget, work, emit,
                                   weigh, idle, &pool_side_);
      }
    } catch (const support::Failure&) {
      progress_.reset();
      for (std::size_t worker = 0; worker < workers_.size(); ++worker) release(worker);
      throw;
    }
    progress_.reset();  // erased before the run's last reports
    for (std::size_t worker = 0; worker < workers_.size(); ++worker) release(worker);
    return finish(started);
  }

 private:
  SourceResult match_archive_page(const web_archive::Page& page, std::size_t worker) override {
    SourceResult result;
    encoding::Hints hints = page_hints(options_.page_encoding, {});
    hints.http = page.charset;
    const RecordKeys keys{page.record_id, page.date};
    std::optional<PageTree> tree;
    match_page(result, page.body, hints, page.uri, page.uri, &keys, workers_[worker].decoded,
               nullptr, tree, std::numeric_limits<std::size_t>::max());
    return result;
  }

  // What a source, or a page or problem of an archive, gave: written in its turn.
  void deliver(SourceResult& result, const std::string& source) override {
    if (!result.failure.empty()) {
      failed_ = failed_ || result.failing;
      report(result.failure);
      return;
    }
    matched_ = matched_ || result.output.matched;
    if (!array_) {
      write_output(result.output.bytes);
    } else if (result.output.values > 0) {
      // The page's run of values goes in the run's one array.
      std::string framed;
      array_values_.next(framed);
      result.output.bytes.insert(0, framed);
      write_output(result.output.bytes);
    }
    if (result.held && !write_rest_of(result, source)) return;
    if (!result.explanation.text.empty()) report(result.explanation.text);
    field_report_.add(source, result.explanation);
  }

  // A message on standard error, through the crawl's progress line when it has one.
  void report(std::string_view text) {
    if (progress_) {
      progress_->write(text);
    } else {
      support::write_standard_error(text);
    }
  }

  // The crawl's progress line: pages done, queued, failed, workers waiting for a host's turn,
  // and pages a second since the start.
  std::string progress_text(std::chrono::steady_clock::time_point started) const {
    const std::uint64_t done = pages_done_.load();
    const std::uint64_t known = frontier_->size();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", seconds.count() > 0 ? done / seconds.count() : 0.0);
    return "scrap-extract: " + grouped_count(done) + " pages done, " +
           grouped_count(known - std::min(known, done)) + " queued, " +
           grouped_count(pages_failed_.load()) + " failed, " +
           std::to_string(waiting_for_hosts_.load()) + " waiting for a host, " + rate +
           " pages/s";
  }

  // A client of the run: compressed bodies accepted (and decoded), connections counted by the
  // run's gate.
  page_retrieval::FetchClient new_client() override {
    page_retrieval::FetchClient client = open_fetch_client(options_);
    client.rules.accept_compressed = true;
    client.host_gate = &gate_;
    // A redirect listed while the progress line is drawn erases it first.
    if (options_.show_redirects && progress_) {
      client.on_redirect = [this](std::string_view status, std::string_view location) {
        report("redirect: " + std::string(status) + " -> " + std::string(location) + "\n");
      };
    }
    return client;
  }

  // A worker that waits for the window, or has nothing more to take, closes its connection:
  // the pass it holds may be what another worker's fetch waits for.
  void release(std::size_t worker) noexcept override {
    if (workers_[worker].client) close_quietly(*workers_[worker].client);
  }

  // The rest of the --html output of a page that was kept with its tree, written as it is
  // produced; then the page is let go. A mapped file is guarded again while it is read, and the
  // guard checked before each chunk: if the file shrank since, the source fails after the
  // chunks written (nothing read past its loss is among them). False when it failed.
  bool write_rest_of(SourceResult& result, const std::string& source) {
    const std::unique_ptr<HeldPage> page = std::move(result.held);
    result.output.bytes.clear();  // written already
    const ShrinkGuard guard(page->opened.mapped);
    bool checking = false;  // a failure raised now is the guard's, not a write's
    const auto check = [&] {
      checking = true;
      guard.check();
      checking = false;
    };
    const OutputHandOn hand_on = [&](std::string& bytes) {
      check();
      write_output(bytes);
      bytes.clear();
    };
    try {
      write_rest(options_.form, *page->tree, source, options_.with_source, nullptr, nullptr,
                 result.output, hand_on);
      check();
    } catch (const support::Failure& failure) {
      if (!checking) throw;
      failed_ = true;
      report(source_failure_line(source, failure));
      return false;
    }
    write_output(result.output.bytes);
    return true;
  }

  // One page's bytes (a source's, or an archive record's) parsed into `tree` and matched into
  // `result`; raises. `address` is the base of --absolute; `record` names an archive's record,
  // `crawl` a crawled page, whose links go into `result`; `hold`, the --html output that
  // `result` may hold (page_output).
  void match_page(SourceResult& result, std::string_view bytes, const encoding::Hints& hints,
                  const std::string& source, std::string_view address, const RecordKeys* record,
                  std::string& decoded, const CrawlKeys* crawl, std::optional<PageTree>& tree,
                  std::size_t hold) {
    if (options_.detect_encoding) {
      const encoding::Sniffed sniffed = encoding::sniff(bytes, hints);
      if (options_.with_source) {
        result.output.bytes = source;
        result.output.bytes += ": ";
      }
      result.output.bytes += detected_text(sniffed);
      result.output.bytes += '\n';
      result.output.values = 1;
      result.output.matched = true;
      return;
    }
    // The standard parser reads each page decoded into UTF-8; the lenient parser its bytes.
    const bool decode = options_.parse.parser == Parser::standard;
    std::string_view text = bytes;
    DocumentAddress document{address};
    if (decode) {
      const Utf8Page page = utf8_text(bytes, hints, decoded);
      text = page.text;
      document.encoding = page.sniffed.encoding;
    } else if (options_.select.absolute || crawl != nullptr) {
      // The lenient parser's attribute values are the page's bytes, in its encoding.
      document.encoding = encoding::sniff(bytes, hints).encoding;
      document.raw_values = true;
    }
    ParseExtras extras;
    extras.start_tag_offsets = options_.explain != Explain::off;
    tree.emplace(text, options_.parse, extras);
    // An archive's pages carry their keys in JSON unless -h is given; text has SOURCE: with -H.
    bool with_source = options_.with_source;
    if (record != nullptr && is_json(options_.form)) {
      with_source = !options_.source_hidden;
    }
    result.output = page_output(options_.select, options_.form, *tree, source, with_source,
                                static_cast<std::uint64_t>(options_.max_results), document,
                                with_source ? record : nullptr, with_source ? crawl : nullptr,
                                hold);
    if (crawl != nullptr) {
      result.links = page_links(options_.crawl.follow, tree->scope(), document,
                                options_.crawl.follow_nofollow,
                                options_.explain != Explain::off ? &result.follow_found : nullptr);
    }
    if (options_.explain == Explain::off) return;
    // The explanation never fails the source: a fault in it is only reported.
    try {
      result.explanation = explain_source(options_, *tree, source);
    } catch (const support::Failure& failure) {
      result.explanation = SourceExplanation{};
      result.explanation.text = "scrap-extract: " + source + ": cannot explain: " +
                                std::string(failure.message()) + "\n";
    }
  }

  SourceResult work(std::size_t index, std::size_t worker) {
    const std::string& source = options_.sources[index];
    WorkerState& state = workers_[worker];
    SourceResult result;
    // The page and its tree where they stay put: a page whose --html output goes past what a
    // worker holds is kept in the result, with the worker's buffers that its tree reads.
    auto page = std::make_unique<HeldPage>();
    bool lent = false;
    const auto lend = [&] {
      if (page->opened.in_buffer) page->buffer.swap(state.buffer);
      page->decoded.swap(state.decoded);
      lent = !lent;
    };
    try {
      page->opened = open_source(source, options_, state, [this] { return new_client(); });
      if (page->opened.archive) {
        result.archive = std::move(page->opened.archive);
        return result;
      }
      lend();
      const std::string_view bytes = page->opened.in_buffer ? std::string_view(page->buffer)
                                                            : page->opened.mapped.view();
      page->page_size = bytes.size();
      // Everything read from a mapped page, the parse and the matching, runs under the guard.
      const ShrinkGuard guard(page->opened.mapped);
      const encoding::Hints hints = page_hints(options_.page_encoding, page->opened.content_type);
      match_page(result, bytes, hints, source, page->opened.address, nullptr, page->decoded,
                 nullptr, page->tree, held_output_);
      guard.check();
    } catch (const support::Failure& failure) {
      result.output = PageOutput{};
      result.failure = source_failure_line(source, failure);
    }
    if (result.output.has_rest()) {
      result.held = std::move(page);
      return result;
    }
    page->tree.reset();
    if (lent) lend();
    return result;
  }

  // The host's turn on the crawl's schedule. A worker that must wait first closes its kept
  // connection: the pass it holds may be what the fetch holding the turn waits for.
  crawl::Politeness::Ticket take_turn(const std::string& key, WorkerState& state) {
    if (std::optional<crawl::Politeness::Ticket> ticket =
            politeness_->try_acquire(key, std::chrono::steady_clock::now())) {
      return std::move(*ticket);
    }
    if (state.client) close_quietly(*state.client);
    ++waiting_for_hosts_;
    crawl::Politeness::Ticket ticket = std::move(*politeness_->acquire(key));
    --waiting_for_hosts_;
    return ticket;
  }

  // The host's robots.txt, fetched once for the run, by the first worker that needs it (the
  // others wait for it): within its size limit and five redirects; a 4xx allows everything,
  // any other failure disallows the host. Its Crawl-delay raises the host's delay. The fetch
  // is made in `turn` when it is held (the host's turn taken for a page), else in a turn of
  // its own; `turn` is given back whenever the robots.txt is not known yet.
  const crawl::Robots& robots_for(const std::string& key, const url::Url& address,
                                  WorkerState& state, crawl::Politeness::Ticket& turn) {
    std::unique_lock lock(robots_mutex_);
    auto [found, added] = robots_.try_emplace(key);
    HostRobots& entry = found->second;  // references survive a rehash
    if (!added) {
      if (!entry.ready) {
        lock.unlock();
        turn.release_unused();
        if (state.client) close_quietly(*state.client);
        lock.lock();
        robots_ready_.wait(lock, [&entry] { return entry.ready; });
      }
      return entry.robots;
    }
    lock.unlock();
    crawl::Robots robots = fetch_robots(address.origin() + "/robots.txt", key, state, turn);
    if (const std::optional<double> delay = robots.crawl_delay(token_)) {
      politeness_->raise_delay(key, std::chrono::milliseconds(static_cast<std::int64_t>(
                                        std::min(*delay, 86'400.0) * 1000)));
    }
    lock.lock();
    entry.robots = std::move(robots);
    entry.ready = true;
    lock.unlock();
    robots_ready_.notify_all();
    return entry.robots;
  }

  // With a client of its own, so that a page's fetch may ask for robots.txt mid-redirect; its
  // connection is closed after, lest its pass hold the host from the page's own client.
  crawl::Robots fetch_robots(const std::string& address, const std::string& key,
                             WorkerState& state, crawl::Politeness::Ticket& turn) {
    std::optional<page_retrieval::FetchClient>& robots_client =
        robots_clients_[static_cast<std::size_t>(&state - workers_.data())];
    if (!robots_client) {
      robots_client.emplace(new_client());
      // One more than followed, for the hook to see the redirect past them.
      robots_client->redirect_limit = kRobotsRedirects + 1;
      robots_client->on_redirect = nullptr;
    }
    page_retrieval::FetchClient& client = *robots_client;
    crawl::Robots robots;
    {
      if (!turn.held()) turn = take_turn(key, state);
      RobotsBody body;
      // Past five redirects, robots.txt is unavailable (as a 3xx left is): everything allowed.
      struct Unavailable {};
      int redirects = 0;
      client.before_redirect = [&redirects](std::string_view) {
        if (++redirects > kRobotsRedirects) throw Unavailable{};
      };
      try {
        page_retrieval::fetch(client, address, body);
        robots = crawl::Robots::parse(body.text());
      } catch (const Unavailable&) {
        robots = crawl::Robots::allow_all();
      } catch (const RobotsBody::Enough&) {
        // The rest of a longer file is not read: the connection is left mid-body.
        close_quietly(client);
        robots = crawl::Robots::parse(body.text());
      } catch (const support::Failure& failure) {
        close_quietly(client);
        const std::optional<int> status = crawl::failure_status(failure);
        robots = status && *status < 500 ? crawl::Robots::allow_all()
                                         : crawl::Robots::disallow_all();
      }
      client.before_redirect = nullptr;
      close_quietly(client);
      turn.release();
    }
    return robots;
  }

  // The first kRobotsSizeLimit bytes of a robots.txt body: its fetch stops there (by Enough).
  class RobotsBody final : public page_retrieval::BodySink {
   public:
    struct Enough {};
    void begin(const page_retrieval::PageResponse&) override {}
    void take(std::string_view piece, std::int64_t) override {
      const std::size_t room = crawl::kRobotsSizeLimit - text_.size();
      text_.append(piece.substr(0, std::min(piece.size(), room)));
      if (text_.size() == crawl::kRobotsSizeLimit) throw Enough{};
    }
    const std::string& text() const noexcept { return text_; }

   private:
    std::string text_;
  };

  // Why a crawled page's fetch stopped at a redirect: its target is out of the page's scope,
  // or its robots.txt disallows it.
  struct RedirectStop {
    bool disallowed = false;
  };

  // A redirect of a crawled page's fetch, before it is followed: a followed link's may only
  // lead where the link could have (a start page's extends its scope); each step waits for
  // its own host's turn, once its robots.txt allows it. Raises RedirectStop.
  void redirect_step(const CrawlPage& page, std::string_view target,
                     crawl::Politeness::Ticket& turn, WorkerState& state) {
    const std::optional<url::Url> parsed = url::parse(target);
    if (!parsed) return;  // the client refuses it
    if (page.depth > 0 && !frontier_->in_scope(page, target)) throw RedirectStop{false};
    const std::string key = page_retrieval::host_key(page_retrieval::split_address(target));
    turn.release();
    if (!options_.crawl.ignore_robots &&
        !robots_for(key, *parsed, state, turn).allows(*parsed, token_)) {
      throw RedirectStop{true};
    }
    turn = take_turn(key, state);
  }

  // A crawl's page fetched in its host's turn (the first try in `turn` when it is held), a
  // transient failure tried again as --retries and --max-retry-wait allow (after a
  // Retry-After's wait, else a backoff), each try in a turn of its own; the last failure goes
  // on, and so does a RedirectStop. The turn is given back as the fetch ends. With `records`,
  // the fetch's web-archive records go there rather than into the archive.
  OpenedSource fetch_with_retries(const CrawlPage& page, const std::string& key,
                                  std::size_t worker, crawl::Politeness::Ticket& turn,
                                  std::string* records) {
    WorkerState& state = workers_[worker];
    crawl::RetryState retries(crawl::RetryLimits{
        static_cast<int>(options_.crawl.retries), crawl::kDefaultRetryBase,
        std::chrono::milliseconds(options_.crawl.max_retry_wait_ms)});
    if (!state.client) state.client.emplace(new_client());
    // The client serves other fetches after this one: the hooks go with the page.
    struct HookScope {
      page_retrieval::FetchClient& client;
      std::function<void(const page_retrieval::Exchange&)> on_exchange = client.on_exchange;
      ~HookScope() {
        client.before_redirect = nullptr;
        client.on_exchange = std::move(on_exchange);
      }
    } hook_scope{*state.client};
    if (records != nullptr && options_.archive) {
      state.client->on_exchange = [this, records](const page_retrieval::Exchange& exchange) {
        *records += options_.archive->exchange_records(exchange.target, exchange.request,
                                                       exchange.response, exchange.peer_address);
      };
    }
    while (true) {
      try {
        if (!turn.held()) turn = take_turn(key, state);
        state.client->before_redirect = [&](std::string_view target) {
          redirect_step(page, target, turn, state);
        };
        OpenedSource opened =
            open_source(page.address, options_, state, [this] { return new_client(); });
        turn.release();
        return opened;
      } catch (const support::Failure& failure) {
        turn.release();
        crawl::RetryDecision decision;
        if (const std::optional<int> status = crawl::failure_status(failure)) {
          decision = retries.after_status(*status, state.client ? state.client->retry_after : "",
                                          std::chrono::system_clock::now(), randoms_[worker]);
        } else {
          decision = retries.after_failure(failure, randoms_[worker]);
        }
        if (!decision.retry()) throw;
        // The wait holds no connection: its pass may be what another worker waits for.
        if (state.client) close_quietly(*state.client);
        std::this_thread::sleep_for(decision.wait);
      }
    }
  }

  // A page of a crawl: fetched (or a start page read), matched, and its links taken. An address
  // waits for its host's turn, unless its host's robots.txt disallows it.
  SourceResult crawl_work(std::size_t index, std::size_t worker) {
    const CrawlPage page = frontier_->page(index);
    std::string referrer;
    if (page.referrer != kNoReferrer) referrer = frontier_->page(page.referrer).address;
    WorkerState& state = workers_[worker];
    SourceResult result;
    const bool fetched = page.host != kNoHost;
    // The host's turn the worker took with the page, if any (pick).
    crawl::Politeness::Ticket turn = std::move(claimed_[worker]);
    try {
      OpenedSource opened;
      if (fetched) {
        const std::string& key = frontier_->host_key(page.host);
        const std::optional<url::Url> parsed = url::parse(page.address);
        if (parsed && !options_.crawl.ignore_robots &&
            !robots_for(key, *parsed, state, turn).allows(*parsed, token_)) {
          turn.release_unused();
          result.disallowed = true;
          return result;
        }
        try {
          opened = fetch_with_retries(page, key, worker, turn,
                                      journal_ ? &result.archive_records : nullptr);
        } catch (const RedirectStop& stop) {
          (stop.disallowed ? result.disallowed : result.left_scope) = true;
          return result;
        }
      } else {
        opened = open_source(page.address, options_, state, [this] { return new_client(); });
      }
      if (opened.archive) {
        result.failure = source_failure_line(page.address, "a web archive: --follow reads pages");
        return result;
      }
      if (fetched) {
        result.final_address = opened.address;
      } else {
        opened.address = file_address(page.address);
      }
      ShrinkGuard guard(opened.mapped);
      const std::string_view bytes = page_bytes(opened, state);
      if (!is_html_page(opened, bytes, fetched)) {
        result.not_html = true;
        return result;
      }
      const encoding::Hints hints = page_hints(options_.page_encoding, opened.content_type);
      CrawlKeys keys{page.depth, std::nullopt};
      if (page.referrer != kNoReferrer) keys.referrer = referrer;
      // A crawled page's output is held whole: its keys live no longer than this call.
      std::optional<PageTree> tree;
      match_page(result, bytes, hints, page.address, opened.address, nullptr, state.decoded,
                 &keys, tree, std::numeric_limits<std::size_t>::max());
      guard.check();
    } catch (const support::Failure& failure) {
      result.output = PageOutput{};
      result.links.clear();
      result.failure = source_failure_line(page.address, failure);
    }
    return result;
  }

  // The crawl's choice of the next page for a worker, among those it may take (in order): the
  // first that is a file, or whose host's turn can be taken now (the worker keeps it for the
  // page); else the earliest time a turn may come. Called under the pool's lock, which guards
  // the memo of the hosts found busy in this look.
  std::optional<std::size_t> pick(std::size_t worker, std::span<const std::size_t> candidates,
                                  crawl::SteadyTime& ready_at) {
    ++look_;
    const crawl::SteadyTime now = std::chrono::steady_clock::now();
    // For the progress line: whether the worker waits for a host after this look.
    const auto waits = [&](bool waiting) {
      if (waiting_in_pick_[worker] == waiting) return;
      waiting_in_pick_[worker] = waiting;
      waiting ? ++waiting_for_hosts_ : --waiting_for_hosts_;
    };
    for (const std::size_t index : candidates) {
      const std::uint32_t host = frontier_->host_of_page(index);
      if (host == kNoHost) {
        waits(false);
        return index;
      }
      if (host >= busy_in_look_.size()) busy_in_look_.resize(host + 1, 0);
      if (busy_in_look_[host] == look_) continue;
      const std::string& key = frontier_->host_key(host);
      if (std::optional<crawl::Politeness::Ticket> ticket = politeness_->try_acquire(key, now)) {
        claimed_[worker] = std::move(*ticket);
        waits(false);
        return index;
      }
      busy_in_look_[host] = look_;
      if (const std::optional<crawl::SteadyTime> next = politeness_->next_ready(key)) {
        ready_at = std::min(ready_at, *next);
      }
    }
    waits(true);
    return std::nullopt;
  }

  // A crawl's page handed on, in order: its results written, then its links decided; with
  // --state, the page committed to the journal with them.
  template <typename Grow>
  void crawl_emit(std::size_t index, SourceResult& result, Grow& grow) {
    const std::string address = frontier_->page(index).address;
    JournalEntry entry;
    entry.failed = !result.failure.empty() && result.failing;
    entry.matched = result.failure.empty() && result.output.matched;
    entry.not_html = result.not_html;
    entry.disallowed = result.disallowed;
    entry.left_scope = result.left_scope;
    entry.follow_found = result.follow_found;
    count_page(entry, !result.failure.empty());
    deliver(result, address);
    if (!journal_) {
      grow(frontier_->hand_on(index, result.final_address, result.links));
      result.links = {};
      return;
    }
    grow(frontier_->hand_on(index, result.final_address, result.links, &entry.links));
    result.links = {};
    entry.final_address = std::move(result.final_address);
    entry.output_end = output_size();
    if (options_.archive) {
      options_.archive->append(result.archive_records);
      result.archive_records = {};
      entry.archive_end = options_.archive->size();
    }
    journal_->commit(index, entry);
    save_state_cookies();
  }

  // With --state, the run's cookies are kept in DIR/cookies whenever they changed, so that a
  // resumed crawl has the session its killed run had.
  void save_state_cookies() {
    if (!options_.cookies || options_.cookies->version() == saved_cookies_) return;
    saved_cookies_ = options_.cookies->version();
    const std::string path = options_.state_dir + "/cookies";
    const int code =
        replace_whole_file(path, options_.cookies->file_text(std::time(nullptr)));
    if (code != 0) {
      support::raise(support::FailureKind::OSError, std::strerror(code), "cannot write " + path);
    }
  }

  // What a crawled page counts for the end of the run and the progress line.
  void count_page(const JournalEntry& page, bool reported) {
    ++pages_done_;
    if (reported) ++pages_failed_;
    if (page.not_html) ++not_html_;
    if (page.disallowed) ++disallowed_;
    if (page.left_scope) ++left_scope_;
    for (std::size_t i = 0; i < page.follow_found.size() && i < follow_found_.size(); ++i) {
      if (page.follow_found[i]) follow_found_[i] = true;
    }
  }

  // The output file's size: where the next page's results go.
  static std::uint64_t output_size() {
    const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
    if (at < 0) support::raise(support::FailureKind::OSError, std::strerror(errno),
                               "cannot tell the size of " + std::string("the output file"));
    return static_cast<std::uint64_t>(at);
  }

  // A crawl resumed from its journal: the pages committed before handed on again as they
  // were decided, their counts taken again, and the output file cut back to the last of them.
  // False, with the message written, when the journal does not fit the crawl.
  bool resume() {
    std::vector<JournalEntry>& entries = journal_->entries();
    std::uint64_t output_end = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
      JournalEntry& entry = entries[index];
      if (index >= frontier_->size()) {
        support::write_standard_error("scrap-extract: --state " + options_.state_dir +
                                      ": its journal holds more pages than the crawl reaches "
                                      "(the directory is damaged)\n");
        return false;
      }
      frontier_->replay(index, entry.final_address, entry.links);
      count_page(entry, entry.failed);
      failed_ = failed_ || entry.failed;
      matched_ = matched_ || entry.matched;
      output_end = entry.output_end;
      entry.links = {};
    }
    // The cookies the killed run had.
    if (options_.cookies) {
      std::string text;
      if (read_whole_file(options_.state_dir + "/cookies", text, std::size_t{64} << 20) == 0) {
        crawl::CookieFileError error;
        if (!options_.cookies->read_file(text, std::time(nullptr), error)) {
          support::write_standard_error("scrap-extract: --state " + options_.state_dir +
                                        ": its cookies, line " + std::to_string(error.line) +
                                        ": " + error.message + "\n");
          return false;
        }
        saved_cookies_ = options_.cookies->version();
      }
    }
    // The archive goes on after the last page done; a crawl with none starts it again.
    if (options_.archive) {
      if (entries.empty()) {
        options_.archive->start();
      } else {
        options_.archive->cut_to(entries.back().archive_end);
      }
    }
    // A file shorter than the results committed is not the crawl's: cutting would pad it.
    struct stat output {};
    if (::fstat(STDOUT_FILENO, &output) == 0 &&
        static_cast<std::uint64_t>(output.st_size) < output_end) {
      support::write_standard_error("scrap-extract: -o " + options_.output_file +
                                    ": holds less than the pages done so far; resume with the "
                                    "file of the crawl's first run\n");
      return false;
    }
    if (::ftruncate(STDOUT_FILENO, static_cast<off_t>(output_end)) != 0 ||
        ::lseek(STDOUT_FILENO, static_cast<off_t>(output_end), SEEK_SET) < 0) {
      support::write_standard_error("scrap-extract: -o " + options_.output_file +
                                    ": cannot cut it back to the last page done: " +
                                    std::strerror(errno) + "\n");
      return false;
    }
    return true;
  }

  void emit(std::size_t index, SourceResult& result) {
    const std::string& source = options_.sources[index];
    if (!result.archive) {
      deliver(result, source);
      return;
    }
    if (!run_archive(*this, archive_, source, *result.archive, archive_counters_)) {
      failed_ = true;
    }
    result.archive.reset();
  }

  // The end of the run: the JSON array closed, the reports of the whole run; the exit status.
  int finish(std::chrono::steady_clock::time_point started) {
    if (array_) {
      std::string end;
      array_values_.close(end);
      write_output(end);
    }
    if (frontier_) {
      support::write_standard_error(frontier_->end_report());
      if (disallowed_ > 0) {
        support::write_standard_error("scrap-extract: robots.txt disallowed " +
                                      grouped_count(disallowed_) +
                                      (disallowed_ == 1 ? " page\n" : " pages\n"));
      }
      // --explain: a selector that found no link on any page is said once.
      if (options_.explain != Explain::off) {
        for (std::size_t i = 0; i < follow_found_.size(); ++i) {
          if (follow_found_[i]) continue;
          support::write_standard_error("scrap-extract: --follow " +
                                        options_.crawl.follow[i].text +
                                        " matched no links on any page\n");
        }
      }
      if (left_scope_ > 0) {
        support::write_standard_error("scrap-extract: " + grouped_count(left_scope_) +
                                      (left_scope_ == 1 ? " page" : " pages") +
                                      " redirected out of the crawl's scope, not followed\n");
      }
      if (not_html_ > 0) {
        support::write_standard_error("scrap-extract: " + grouped_count(not_html_) +
                                      (not_html_ == 1 ? " page was" : " pages were") +
                                      " not HTML and not parsed\n");
      }
    }
    if (options_.explain != Explain::off) {
      support::write_standard_error(field_report_.text(options_.explain == Explain::all));
    } else if (!failed_ && !matched_ && ::isatty(STDERR_FILENO) == 1) {
      support::write_standard_error(kExplainHint);
    }
    if (options_.stats) {
      const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
      support::write_standard_error(stats_text(archive_counters_, seconds.count()));
    }
    return failed_ ? 2 : matched_ ? 0 : 1;
  }

  const Options& options_;
  const std::size_t jobs_;
  // One gate for the run, so that --max-connections-per-host holds over all workers; it
  // outlives the clients, whose passes it counts.
  page_retrieval::HostGate gate_;
  std::vector<WorkerState> workers_;
  const std::size_t held_output_;  // the --html output a worker holds (kHeldOutput)
  SideJobs pool_side_;
  ArchiveSettings archive_;
  web_archive::Counters archive_counters_;
  const bool array_;         // --json: one array over the run
  JsonArray array_values_;
  bool failed_ = false;
  bool matched_ = false;
  FieldReport field_report_;
  std::optional<Frontier> frontier_;  // --follow
  std::optional<CrawlJournal> journal_;  // --state
  std::uint64_t saved_cookies_ = 0;      // the cookies' version last kept in the state
  std::uint64_t not_html_ = 0;        // crawled pages left unparsed
  std::vector<bool> follow_found_;    // --explain: each --follow selector found a link
  std::uint64_t disallowed_ = 0;      // crawled pages robots.txt disallowed
  std::uint64_t left_scope_ = 0;      // crawled pages whose redirect left the scope
  // The crawl's schedule of each host, and each host's robots.txt once fetched.
  std::optional<crawl::Politeness> politeness_;
  std::vector<crawl::RetryRandom> randoms_;  // each worker's, for the retries' jitter
  // Each worker's host turn taken with its next page (pick), and what was found busy in a
  // look of pick (the pool's lock guards it): the look's number for each host number.
  std::vector<crawl::Politeness::Ticket> claimed_;
  std::vector<std::uint64_t> busy_in_look_;
  std::uint64_t look_ = 0;
  std::function<void()> poke_;  // set by the pool while it runs
  // What the progress line shows (on a terminal only).
  std::optional<ProgressLine> progress_;
  std::atomic<std::uint64_t> pages_done_{0};
  std::atomic<std::uint64_t> pages_failed_{0};
  std::atomic<std::uint32_t> waiting_for_hosts_{0};  // workers waiting for a host's turn
  std::vector<bool> waiting_in_pick_;  // each worker's share of it from pick (pool's lock)
  // Each worker's client for robots.txt, apart from its pages' client.
  std::vector<std::optional<page_retrieval::FetchClient>> robots_clients_;
  struct HostRobots {
    bool ready = false;
    crawl::Robots robots;
  };
  std::mutex robots_mutex_;
  std::condition_variable robots_ready_;
  std::unordered_map<std::string, HostRobots> robots_;
  const std::string token_{crawl::product_token(options_.user_agent)};
};

}  // namespace

int run_selector_mode(const Options& options) {
  SelectorRun run(options);
  return run.run();
}

}  // namespace extract
