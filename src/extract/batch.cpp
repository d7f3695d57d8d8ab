#include "extract/batch.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encoding/sniff.hpp"
#include "extract/explain.hpp"
#include "extract/fetching.hpp"
#include "extract/links.hpp"
#include "extract/output.hpp"
#include "extract/page_encoding.hpp"
#include "extract/page_source.hpp"
#include "extract/selection.hpp"
#include "page_retrieval/host_gate.hpp"
#include "support/console.hpp"
#include "support/failure.hpp"
#include "web_archive/archive_reader.hpp"
#include "web_archive/handoff.hpp"

namespace extract {
namespace {


void write_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The body of an address read by a worker: its first bytes tell an archive from a page. A page
// is kept, within --max-size (the sink's cap, which the fetch enforces once the page is told); an
// archive stops the fetch at once, so that its connection is closed and its host pass given back
// while it waits for its turn, when it is fetched again as a stream (StreamedFetch). Holding the
// connection until then could starve an earlier source of the pass it needs.
class ProbedBody final : public page_retrieval::BodySink {
 public:
  explicit ProbedBody(std::int64_t limit) : limit_(limit) {}

  // Whether the first bytes showed an archive (the fetch then failed, stopped by this sink).
  bool archive() const noexcept { return archive_; }

  // After a fetch that ended: the page's body; or, when the whole body was shorter than the
  // probe and is an archive, that archive (`archive()` is then true).
  std::string finish() {
    decide(body_);
    return std::move(body_);
  }

  // After a fetch that failed before the bytes that decide: the bytes that arrived when they
  // start an archive, whose pages come before the failure as they would in a stream.
  std::optional<std::string> archive_before_failure() {
    if (decided_ || web_archive::probe_archive(body_) == web_archive::ArchiveForm::none) {
      return std::nullopt;
    }
    return std::move(body_);
  }

 private:
  void begin(const page_retrieval::PageResponse&) override {}

  void take(std::string_view piece, std::int64_t) override {
    body_.append(piece);
    if (!decided_ && body_.size() >= web_archive::kProbeLength) {
      decide(std::string_view(body_).substr(0, web_archive::kProbeLength));
      if (archive_) {
        body_.clear();
        support::raise(support::FailureKind::IOError, "stopped at the start of a web archive");
      }
    }
  }

  void end() override { decide(body_); }

  std::int64_t cap() const override {
    return decided_ && !archive_ ? limit_ : page_retrieval::FetchRules::kNoCap;
  }

  void decide(std::string_view head) {
    if (decided_) return;
    decided_ = true;
    archive_ = web_archive::probe_archive(head) != web_archive::ArchiveForm::none;
  }

  std::int64_t limit_;
  std::string body_;
  bool decided_ = false;
  bool archive_ = false;
};

// The body of an archive at an address, fetched on a thread of its own into a bounded pipe, so
// that the archive is read as it arrives, with memory for its largest record rather than for
// the whole archive, and without --max-size. A failure of the fetch is raised by the pipe once
// the bytes before it were pulled. The destructor cancels a fetch still running and waits for
// its thread.
class StreamedFetch final : public page_retrieval::BodySink {
 public:
  // Bytes held in the pipe at most.
  static constexpr std::size_t kPipeBytes = std::size_t{256} << 10;

  StreamedFetch(page_retrieval::FetchClient client, std::string address)
      : client_(std::move(client)), address_(std::move(address)), pipe_(kPipeBytes) {
    thread_ = std::thread([this] { run(); });
  }
  StreamedFetch(const StreamedFetch&) = delete;
  StreamedFetch& operator=(const StreamedFetch&) = delete;
  ~StreamedFetch() override {
    pipe_.cancel();
    if (thread_.joinable()) thread_.join();
  }

  web_archive::PipeSource& pipe() noexcept { return pipe_; }

 private:
  void begin(const page_retrieval::PageResponse&) override {}

  void take(std::string_view piece, std::int64_t) override {
    if (!pipe_.push(piece)) support::raise(support::FailureKind::IOError, "fetch cancelled");
  }

  void run() {
    std::optional<support::Failure> failure;
    try {
      page_retrieval::fetch(client_, address_, *this);
    } catch (const support::Failure& caught) {
      failure = caught;
    }
    close_quietly(client_);
    pipe_.close(std::move(failure));
  }

  page_retrieval::FetchClient client_;
  std::string address_;
  web_archive::PipeSource pipe_;
  std::thread thread_;
};

// A source that is a web archive, found by a worker and read on the calling thread when its
// turn comes (its pages then go to the workers as side jobs).
struct ArchiveStart {
  // A regular file is opened again from its start when its turn comes, so that the sources
  // waiting in the window hold no descriptor; any other (a pipe) is kept open after the bytes
  // read to decide; -1 for standard input or an address.
  bool reopen = false;
  int descriptor = -1;
  // The bytes read to decide (a pipe or standard input goes on after them); an address's whole
  // body when it was shorter than that.
  std::string head;
  // An address whose body went on past the bytes that decide: fetched again, as a stream, when
  // its turn comes.
  bool refetch = false;
  // An address whose fetch failed within the bytes that decide: `head` holds what arrived, and
  // the failure follows its pages.
  std::optional<support::Failure> cut;

  ArchiveStart() = default;
  ArchiveStart(ArchiveStart&& other) noexcept
      : reopen(other.reopen),
        descriptor(std::exchange(other.descriptor, -1)),
        head(std::move(other.head)),
        refetch(other.refetch),
        cut(std::move(other.cut)) {}
  ArchiveStart& operator=(ArchiveStart&& other) noexcept {
    reopen = other.reopen;
    std::swap(descriptor, other.descriptor);
    head.swap(other.head);
    refetch = other.refetch;
    cut = std::move(other.cut);
    return *this;
  }
  ~ArchiveStart() {
    if (descriptor >= 0) ::close(descriptor);
  }
};

struct SourceDone {
  PageOutput output;
  std::string failure;  // the report line; empty when the source was read
  bool failing = true;  // whether `failure` fails the run (not a record skipped for its size)
  SourceExplanation explanation;  // --explain
  std::optional<ArchiveStart> archive;
};

// The --stats block over every archive of the run.
std::string stats_text(const web_archive::Counters& counters, double seconds) {
  std::string text = "scrap-extract: stats: " + std::to_string(counters.records) +
                     " records, " + std::to_string(counters.pages) + " pages, " +
                     std::to_string(counters.damaged) + " damaged\n";
  text += "scrap-extract: stats: skipped";
  std::uint64_t skipped = 0;
  for (std::size_t i = 0; i < web_archive::kSkipReasons; ++i) {
    text += i == 0 ? " " : ", ";
    text += web_archive::skip_reason_name(static_cast<web_archive::SkipReason>(i));
    text += ' ';
    text += std::to_string(counters.skipped[i]);
    skipped += counters.skipped[i];
  }
  text += " (" + std::to_string(skipped) + " in all)\n";
  const double megabytes = static_cast<double>(counters.uncompressed_bytes) / 1e6;
  char line[160];
  std::snprintf(line, sizeof line,
                "scrap-extract: stats: %llu bytes (%llu compressed) in %.3f s, %.1f MB/s\n",
                static_cast<unsigned long long>(counters.uncompressed_bytes),
                static_cast<unsigned long long>(counters.compressed_bytes), seconds,
                seconds > 0 ? megabytes / seconds : 0.0);
  text += line;
  return text;
}

void add_counters(web_archive::Counters& total, const web_archive::Counters& more) {
  total.records += more.records;
  total.pages += more.pages;
  for (std::size_t i = 0; i < web_archive::kSkipReasons; ++i) total.skipped[i] += more.skipped[i];
  total.damaged += more.damaged;
  total.compressed_bytes += more.compressed_bytes;
  total.uncompressed_bytes += more.uncompressed_bytes;
}

// What a worker keeps from one source to the next.
struct WorkerState {
  std::optional<page_retrieval::FetchClient> client;  // opened at its first address
  std::string buffer;   // the small files it reads
  std::string decoded;  // pages decoded into UTF-8
};

// The allocator's thresholds over many pages (see run_selector_mode).
constexpr int kBatchMmapThreshold = 64 << 20;
constexpr int kBatchTrimThreshold = 256 << 20;

void set_allocator_thresholds(int mmap_threshold, int trim_threshold) {
  ::mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  ::mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

}  // namespace

std::string source_failure_line(std::string_view source, std::string_view message) {
  std::string line = "scrap-extract: ";
  line += source;
  line += ": ";
  // Further lines of the text go in parentheses, so that the report stays one line.
  bool first = true;
  while (true) {
    const std::size_t end = message.find('\n');
    const std::string_view part = message.substr(0, end);
    if (first) {
      line += part;
      first = false;
    } else {
      line += " (";
      line += part;
      line += ')';
    }
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  line += '\n';
  return line;
}

std::string source_failure_line(std::string_view source, const support::Failure& failure) {
  std::string line = source_failure_line(source, failure.text());
  // The information that only names the source again is left out.
  const std::string& info = failure.info();
  const bool names_source = info == "cannot read " + std::string(source) ||
                            (source == "-" && info == "cannot read standard input");
  if (!info.empty() && !names_source) {
    line.pop_back();
    line += " (" + info + ")\n";
  }
  return line;
}

int run_selector_mode(const Options& options) {
  const auto started = std::chrono::steady_clock::now();
  // Over many pages, the memory of one page's tree serves the next: kept by the allocator
  // rather than given back and faulted in again (zeroed by the kernel) for every page. Not for
  // the pages of one archive: there the allocator's own thresholds keep the memory within a
  // few pages a worker, as fast.
  if (options.sources.size() > 1) set_allocator_thresholds(kBatchMmapThreshold, kBatchTrimThreshold);
  const std::size_t jobs = static_cast<std::size_t>(options.jobs);
  // One gate for the run, so that --max-connections-per-host holds over all workers; it
  // outlives the clients, whose passes it counts.
  page_retrieval::HostGate gate(static_cast<std::size_t>(options.max_connections_per_host));
  std::vector<WorkerState> workers(std::max<std::size_t>(jobs, 1));
  const auto most = static_cast<std::uint64_t>(options.max_results);

  // Each worker reads the files below kMapFrom into its own buffer, used again for its next
  // page; larger ones are mapped. Mapping every small page would make the workers queue on the
  // process's address-space lock (and the unmaps interrupt every processor) for little gain.
  constexpr std::int64_t kMapFrom = std::int64_t{4} << 20;
  // The most bytes of output waiting for the sources before them.
  constexpr std::size_t kWaitingBudget = std::size_t{64} << 20;
  // The standard parser reads each page decoded into UTF-8; the lenient parser its bytes.
  const bool decode = options.parse.parser == Parser::standard;

  // One page's bytes (a source's, or an archive record's) parsed and matched into `done`;
  // raises. `address` is the base of --absolute; `record` names an archive's record.
  auto match_page = [&](SourceDone& done, std::string_view bytes, const encoding::Hints& hints,
                        const std::string& source, std::string_view address,
                        const RecordKeys* record, std::string& decoded) {
    if (options.detect_encoding) {
      const encoding::Sniffed sniffed = encoding::sniff(bytes, hints);
      if (options.with_source) {
        done.output.bytes = source;
        done.output.bytes += ": ";
      }
      done.output.bytes += detected_text(sniffed);
      done.output.bytes += '\n';
      done.output.values = 1;
      done.output.matched = true;
      return;
    }
    const std::string_view text = decode ? utf8_text(bytes, hints, decoded).text : bytes;
    ParseExtras extras;
    extras.start_tag_offsets = options.explain != Explain::off;
    const PageTree tree(text, options.parse, extras);
    // An archive's pages carry their keys in JSON unless -h is given; text has SOURCE: with -H.
    bool with_source = options.with_source;
    if (record != nullptr && options.select.encoding != Encoding::text) {
      with_source = !options.source_hidden;
    }
    done.output = page_output(options.select, tree, source, with_source, most, address,
                              with_source ? record : nullptr);
    if (options.explain != Explain::off) {
      // The explanation never fails the source: a fault in it is only reported.
      try {
        done.explanation = explain_source(options, tree, source);
      } catch (const support::Failure& failure) {
        done.explanation = SourceExplanation{};
        done.explanation.text = "scrap-extract: " + source + ": cannot explain: " +
                                std::string(failure.message()) + "\n";
      }
    }
  };

  // A client of the run: compressed bodies accepted (and decoded), connections counted by the
  // run's gate.
  auto fetch_client = [&] {
    page_retrieval::FetchClient client = open_fetch_client(options);
    client.rules.accept_compressed = true;
    client.host_gate = &gate;
    return client;
  };

  auto work = [&](std::size_t index, std::size_t worker) {
    const std::string& source = options.sources[index];
    WorkerState& state = workers[worker];
    const SourceKind kind = source_kind(source);
    SourceDone done;
    try {
      PageText mapped;
      std::string_view bytes;
      std::string content_type;
      std::string address;  // the page's own address, for --absolute
      if (kind == SourceKind::address) {
        if (!state.client) state.client.emplace(fetch_client());
        // The first bytes decide: a page is read whole within --max-size; an archive's fetch
        // stops there and starts again as a stream when its turn comes.
        ProbedBody body(options.max_size);
        page_retrieval::FetchResult page;
        try {
          page = page_retrieval::fetch(*state.client, source, body);
        } catch (const support::Failure& failure) {
          // The connection is left as the fault (or the stop) found it: it is not kept.
          close_quietly(*state.client);
          if (!body.archive()) {
            std::optional<std::string> head = body.archive_before_failure();
            if (!head) throw;
            done.archive.emplace();
            done.archive->head = std::move(*head);
            done.archive->cut = failure;
            return done;
          }
          done.archive.emplace();
          done.archive->refetch = true;
          return done;
        }
        page.body = body.finish();
        if (body.archive()) {
          done.archive.emplace();
          done.archive->head = std::move(page.body);
          return done;
        }
        content_type = std::move(page.content_type);
        address = std::move(page.final_address);
        mapped = PageText(std::move(page.body));
        bytes = mapped.view();
      } else {
        int descriptor = -1;
        switch (read_page_or_archive(source, options.max_size, kMapFrom, state.buffer,
                                     descriptor)) {
          case ReadPage::archive: {
            done.archive.emplace();
            done.archive->descriptor = descriptor;
            struct stat status {};
            if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
              ::close(std::exchange(done.archive->descriptor, -1));
              done.archive->reopen = true;
            } else {
              done.archive->head = state.buffer;
            }
            return done;
          }
          case ReadPage::buffer: bytes = state.buffer; break;
          case ReadPage::map:
            mapped = map_page(source, options.max_size);
            bytes = mapped.view();
            break;
        }
      }
      if (kind == SourceKind::file && options.select.absolute) address = file_address(source);
      // Everything read from a mapped page, the parse and the matching, runs under the guard.
      ShrinkGuard guard(mapped);
      const encoding::Hints hints = page_hints(options.page_encoding, content_type);
      match_page(done, bytes, hints, source, address, nullptr, state.decoded);
      guard.check();
    } catch (const support::Failure& failure) {
      done.output = PageOutput{};
      done.failure = source_failure_line(source, failure);
    }
    return done;
  };
  // A worker that waits for the window, or has nothing more to take, closes its connection:
  // the pass it holds may be what another worker's fetch waits for.
  auto idle = [&](std::size_t worker) noexcept {
    if (workers[worker].client) close_quietly(*workers[worker].client);
  };

  bool failed = false;
  bool matched = false;
  bool first_value = true;  // of the one array of --json
  const bool array = options.select.encoding == Encoding::json && !options.select.count;
  FieldReport field_report(options.select);
  // What a source, or a page or problem of an archive, gave: written in its turn.
  auto deliver = [&](SourceDone& done, const std::string& source) {
    if (!done.failure.empty()) {
      failed = failed || done.failing;
      write_error(done.failure);
      return;
    }
    matched = matched || done.output.matched;
    if (!array) {
      write_output(done.output.bytes);
    } else if (done.output.values > 0) {
      done.output.bytes.insert(0, first_value ? "[\n" : ",\n");
      first_value = false;
      write_output(done.output.bytes);
    }
    if (!done.explanation.text.empty()) write_error(done.explanation.text);
    field_report.add(source, done.explanation);
  };

  // The archives: each read on a thread of its own while the pool's workers parse and match
  // its pages, the results written here in archive order.
  web_archive::Counters archive_counters;
  const bool pool_serves = pool_runs(options.sources.size(), jobs);
  SideJobs pool_side;
  // The keys of an archive page's JSON, which a field of the same name would repeat in each
  // object (readers of JSON keep one of the two): such a field fails the archive.
  std::string repeated_key;
  if (options.select.encoding != Encoding::text && !options.source_hidden) {
    for (const FieldDefinition& field : options.select.fields) {
      if (field.name == "record" || field.name == "date") {
        repeated_key = field.name;
        break;
      }
    }
  }
  auto run_archive = [&](const std::string& name, ArchiveStart& start) {
    if (!repeated_key.empty()) {
      failed = true;
      write_error(source_failure_line(
          name, "the field " + repeated_key + " would repeat the key " + repeated_key +
                    " of each archive page; rename the field, or leave the keys out with -h"));
      return;
    }
    // An archive is a stream: while it is read, the allocator gives memory back at its first
    // thresholds, so that the run's memory follows the largest record rather than the archives
    // read (kept for the next page, a record's buffers fragment the heap archive after archive).
    if (options.sources.size() > 1) set_allocator_thresholds(128 << 10, 128 << 10);
    struct Restore {
      bool batch;
      ~Restore() {
        if (batch) set_allocator_thresholds(kBatchMmapThreshold, kBatchTrimThreshold);
      }
    } restore{options.sources.size() > 1};
    std::optional<StreamedFetch> fetched;
    std::optional<web_archive::PipeSource> cut;
    std::optional<web_archive::DescriptorSource> file;
    std::optional<web_archive::BytesSource> whole;
    std::optional<web_archive::PrefixedSource> rest;
    web_archive::PullSource* input = nullptr;
    if (start.refetch) {
      // With one job this thread is the only worker: its kept connection may hold the pass
      // that this fetch needs.
      if (jobs <= 1) idle(0);
      std::string head;
      try {
        fetched.emplace(fetch_client(), name);
        web_archive::pull_at_least(fetched->pipe(), head, web_archive::kProbeLength);
        if (web_archive::probe_archive(head) == web_archive::ArchiveForm::none) {
          support::raise(support::FailureKind::ValueError,
                         "fetched again, the body is no longer a web archive");
        }
      } catch (const support::Failure& failure) {
        failed = true;
        write_error(source_failure_line(name, failure));
        return;
      }
      input = &rest.emplace(std::move(head), fetched->pipe());
    } else if (start.cut) {
      // What arrived, then the fetch's failure, as a stream cut there gives them.
      cut.emplace(start.head.size());
      cut->push(start.head);
      cut->close(std::move(start.cut));
      input = &*cut;
    } else if (source_kind(name) == SourceKind::address) {
      input = &whole.emplace(start.head);
    } else {
      if (start.reopen) {
        start.descriptor = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (start.descriptor < 0) {
          failed = true;
          write_error(source_failure_line(name, std::strerror(errno)));
          return;
        }
      }
      const int fd = start.descriptor >= 0 ? start.descriptor : STDIN_FILENO;
      file.emplace(fd, name == "-" ? std::string("standard input") : name);
      input = &rest.emplace(std::move(start.head), *file);
    }
    web_archive::Limits limits;
    limits.max_record_size = static_cast<std::uint64_t>(options.max_record_size);
    web_archive::ArchiveReader reader(*input, limits);
    auto page_done = [&](web_archive::Event& event, std::string& decoded) {
      SourceDone done;
      if (event.kind == web_archive::Event::Kind::problem) {
        done.failure = "scrap-extract: " + name + ": offset " +
                       std::to_string(event.problem.offset) + ": " + event.problem.message +
                       "\n";
        done.failing = event.problem.damage;
        return done;
      }
      const web_archive::Page& page = event.page;
      try {
        encoding::Hints hints = page_hints(options.page_encoding, {});
        hints.http = page.charset;
        const RecordKeys keys{page.record_id, page.date};
        match_page(done, page.body, hints, page.uri, page.uri, &keys, decoded);
      } catch (const support::Failure& failure) {
        done = SourceDone{};
        done.failure = source_failure_line(page.uri, failure);
      }
      return done;
    };
    std::optional<support::Failure> read_failure;
    if (jobs <= 1) {
      // One job: everything on this thread, where the pool's only worker also runs.
      web_archive::Event event;
      while (true) {
        try {
          if (!reader.next(event)) break;
        } catch (const support::Failure& failure) {
          read_failure = failure;
          break;
        }
        SourceDone done = page_done(event, workers[0].decoded);
        deliver(done, event.page.uri);
      }
    } else {
      // One thread reads and splits the records; each page is a side job of the pool's
      // workers (threads of the archive's own when no pool runs, with one source), two
      // records a worker in flight, so that memory stays within a few pages a worker.
      using Result = std::pair<SourceDone, std::string>;
      web_archive::Handoff<web_archive::Event, Result> handoff(2 * jobs);
      SideJobs own;
      SideJobs& side = pool_serves ? pool_side : own;
      // The side jobs pushed that have not returned: the archive's state outlives them all.
      std::mutex running_mutex;
      std::condition_variable running_changed;
      std::size_t running = 0;
      // Each job takes one page (there is one for each job pushed), or none once cancelled.
      auto push_page_job = [&] {
        {
          const std::lock_guard lock(running_mutex);
          ++running;
        }
        side.push([&](std::size_t worker) {
          if (auto job = handoff.pop()) {
            SourceDone done = page_done(job->item, workers[worker].decoded);
            handoff.finish(job->sequence, {std::move(done), std::move(job->item.page.uri)});
          }
          const std::lock_guard lock(running_mutex);
          --running;
          running_changed.notify_all();
        });
      };
      std::thread reading;
      std::vector<std::thread> servers;
      auto join = [&] {
        if (reading.joinable()) reading.join();
        own.close();
        for (std::thread& thread : servers) thread.join();
        std::unique_lock lock(running_mutex);
        running_changed.wait(lock, [&] { return running == 0; });
      };
      try {
        reading = std::thread([&] {
          try {
            web_archive::Event event;
            while (reader.next(event)) {
              if (!handoff.push(std::move(event))) break;
              push_page_job();
            }
          } catch (const support::Failure& failure) {
            // The pages read before the failure are still written; the failure after them.
            read_failure = failure;
          }
          handoff.close();
        });
        if (!pool_serves) {
          for (std::size_t worker = 0; worker < jobs; ++worker) {
            servers.emplace_back([&own, worker] { own.serve(worker); });
          }
        }
        while (auto result = handoff.take()) deliver(result->first, result->second);
      } catch (...) {
        handoff.cancel();
        join();
        throw;
      }
      join();
    }
    add_counters(archive_counters, reader.counters());
    if (read_failure) {
      failed = true;
      write_error(source_failure_line(name, *read_failure));
    }
  };

  auto emit = [&](std::size_t index, SourceDone& done) {
    if (done.archive) {
      run_archive(options.sources[index], *done.archive);
      done.archive.reset();
      return;
    }
    deliver(done, options.sources[index]);
  };

  try {
    run_in_order<SourceDone>(options.sources.size(), jobs, kWaitingBudget, work, emit,
                             [](const SourceDone& done) {
                               return done.output.bytes.size() + done.failure.size() +
                                      done.explanation.text.size() +
                                      (done.archive ? done.archive->head.size() : 0);
                             },
                             idle, &pool_side);
  } catch (const support::Failure&) {
    for (std::size_t worker = 0; worker < workers.size(); ++worker) idle(worker);
    throw;
  }
  for (std::size_t worker = 0; worker < workers.size(); ++worker) idle(worker);
  if (array) write_output(first_value ? "[]\n" : "\n]\n");
  if (options.explain != Explain::off) {
    write_error(field_report.text(options.explain == Explain::all));
  } else if (!failed && !matched && ::isatty(STDERR_FILENO) == 1) {
    write_error(kExplainHint);
  }
  if (options.stats) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
    write_error(stats_text(archive_counters, seconds.count()));
  }
  return failed ? 2 : matched ? 0 : 1;
}

}  // namespace extract
