#include "extract/archive_run.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include "extract/fetching.hpp"
#include "extract/run_reports.hpp"
#include "support/process.hpp"
#include "web_archive/handoff.hpp"
#include "web_archive/pull_source.hpp"

namespace extract {
namespace {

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

// The records of a batch that the reading thread hands to a worker: at most this many, or
// those whose pages reach the bytes, whichever comes first.
constexpr std::size_t kBatchRecords = 64;
constexpr std::size_t kBatchBytes = 256 << 10;

// One archive's run: its input opened, then its records read and matched.
class ArchiveRun {
 public:
  ArchiveRun(ArchiveHost& host, const ArchiveSettings& settings, const std::string& name)
      : host_(host), settings_(settings), name_(name) {}

  bool run(ArchiveStart& start, web_archive::Counters& counters) {
    web_archive::PullSource* input = open_input(start);
    if (input == nullptr) return false;
    web_archive::Limits limits;
    limits.max_record_size = settings_.max_record_size;
    web_archive::ArchiveReader reader(*input, limits);
    if (settings_.jobs <= 1) {
      read_here(reader);
    } else {
      read_with_workers(reader);
    }
    add_counters(counters, reader.counters());
    if (!read_failure_) return true;
    support::write_standard_error(source_failure_line(name_, *read_failure_));
    return false;
  }

 private:
  // The archive's input; null when it cannot be had (reported here).
  web_archive::PullSource* open_input(ArchiveStart& start) {
    if (start.refetch) {
      // With one job this thread is the only worker: its kept connection may hold the pass
      // that this fetch needs.
      if (settings_.jobs <= 1) host_.release(0);
      std::string head;
      try {
        fetched_.emplace(host_.new_client(), name_);
        web_archive::pull_at_least(fetched_->pipe(), head, web_archive::kProbeLength);
        if (web_archive::probe_archive(head) == web_archive::ArchiveForm::none) {
          support::raise(support::FailureKind::ValueError,
                         "fetched again, the body is no longer a web archive");
        }
      } catch (const support::Failure& failure) {
        support::write_standard_error(source_failure_line(name_, failure));
        return nullptr;
      }
      return &rest_.emplace(std::move(head), fetched_->pipe());
    }
    if (start.cut) {
      // What arrived, then the fetch's failure, as a stream cut there gives them.
      cut_.emplace(start.head.size());
      cut_->push(start.head);
      cut_->close(std::move(start.cut));
      return &*cut_;
    }
    if (source_kind(name_) == SourceKind::address) return &whole_.emplace(start.head);
    if (start.reopen) {
      start.descriptor = ::open(name_.c_str(), O_RDONLY | O_CLOEXEC);
      if (start.descriptor < 0) {
        support::write_standard_error(source_failure_line(name_, std::strerror(errno)));
        return nullptr;
      }
    }
    const int fd = start.descriptor >= 0 ? start.descriptor : STDIN_FILENO;
    file_.emplace(fd, name_ == "-" ? std::string("standard input") : name_);
    return &rest_.emplace(std::move(start.head), *file_);
  }

  // What one record gave: a page matched on `worker`, or a problem.
  SourceResult result_of(const web_archive::Event& event, std::size_t worker) {
    SourceResult result;
    if (event.kind == web_archive::Event::Kind::problem) {
      result.failure = "scrap-extract: " + name_ + ": offset " +
                       std::to_string(event.problem.offset) + ": " + event.problem.message +
                       "\n";
      result.failing = event.problem.damage;
      return result;
    }
    try {
      result = host_.match_archive_page(event.page, worker);
    } catch (const support::Failure& failure) {
      result = SourceResult{};
      result.failure = source_failure_line(event.page.uri, failure);
    }
    return result;
  }

  // One job: everything on this thread, where the pool's only worker also runs.
  void read_here(web_archive::ArchiveReader& reader) {
    web_archive::Event event;
    while (true) {
      try {
        if (!reader.next(event)) break;
      } catch (const support::Failure& failure) {
        read_failure_ = failure;
        break;
      }
      SourceResult result = result_of(event, 0);
      host_.deliver(result, event.page.uri);
    }
  }

  // One thread reads and splits the records; each batch of them is a side job of the pool's
  // workers (threads of the archive's own when no pool runs, with one source), two batches a
  // worker in flight, so that memory stays within a few batches a worker. A batch ends at
  // kBatchRecords records or once its pages hold kBatchBytes: a tiny record does not pay a
  // handoff of its own (locks and wake-ups cost more than matching it), and a large one
  // travels alone.
  void read_with_workers(web_archive::ArchiveReader& reader) {
    using Batch = std::vector<web_archive::Event>;
    using Result = std::vector<std::pair<SourceResult, std::string>>;
    web_archive::Handoff<Batch, Result> handoff(2 * settings_.jobs);
    SideJobs own;
    SideJobs& side = settings_.pool_side != nullptr ? *settings_.pool_side : own;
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
          Result results;
          results.reserve(job->item.size());
          for (web_archive::Event& event : job->item) {
            SourceResult result = result_of(event, worker);
            results.emplace_back(std::move(result), std::move(event.page.uri));
          }
          handoff.finish(job->sequence, std::move(results));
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
        Batch batch;
        std::size_t batch_bytes = 0;
        auto hand_over = [&] {
          const bool taken = handoff.push(std::move(batch));
          if (taken) push_page_job();
          batch = Batch();
          batch_bytes = 0;
          return taken;
        };
        try {
          web_archive::Event event;
          while (reader.next(event)) {
            batch_bytes += event.page.body.size();
            batch.push_back(std::move(event));
            if ((batch.size() == kBatchRecords || batch_bytes >= kBatchBytes) && !hand_over()) {
              break;
            }
          }
        } catch (const support::Failure& failure) {
          // The pages read before the failure are still written; the failure after them.
          read_failure_ = failure;
        }
        if (!batch.empty()) hand_over();
        handoff.close();
      });
      if (settings_.pool_side == nullptr) {
        for (std::size_t worker = 0; worker < settings_.jobs; ++worker) {
          servers.emplace_back([&own, worker] { own.serve(worker); });
        }
      }
      while (auto results = handoff.take()) {
        for (auto& [result, uri] : *results) host_.deliver(result, uri);
      }
    } catch (...) {
      handoff.cancel();
      join();
      throw;
    }
    join();
  }

  ArchiveHost& host_;
  const ArchiveSettings& settings_;
  const std::string& name_;
  std::optional<support::Failure> read_failure_;
  std::optional<StreamedFetch> fetched_;
  std::optional<web_archive::PipeSource> cut_;
  std::optional<web_archive::DescriptorSource> file_;
  std::optional<web_archive::BytesSource> whole_;
  std::optional<web_archive::PrefixedSource> rest_;
};

}  // namespace

void set_allocator_thresholds(int mmap_threshold, int trim_threshold) {
  ::mallopt(M_MMAP_THRESHOLD, mmap_threshold);
  ::mallopt(M_TRIM_THRESHOLD, trim_threshold);
}

bool run_archive(ArchiveHost& host, const ArchiveSettings& settings, const std::string& name,
                 ArchiveStart& start, web_archive::Counters& counters) {
  if (!settings.repeated_key.empty()) {
    const std::string& key = settings.repeated_key;
    support::write_standard_error(source_failure_line(
        name, "the field " + key + " would repeat the key " + key +
                  " of each archive page; rename the field, or leave the keys out with -h"));
    return false;
  }
  // An archive is a stream: while it is read, the allocator gives memory back at its first
  // thresholds, so that the run's memory follows the largest record rather than the archives
  // read (kept for the next page, a record's buffers fragment the heap archive after archive).
  if (settings.among_many) set_allocator_thresholds(128 << 10, 128 << 10);
  struct Restore {
    bool among_many;
    ~Restore() {
      if (among_many) set_allocator_thresholds(kBatchMmapThreshold, kBatchTrimThreshold);
    }
  } restore{settings.among_many};
  ArchiveRun run(host, settings, name);
  return run.run(start, counters);
}

}  // namespace extract
