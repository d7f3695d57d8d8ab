#include "extract/source_opening.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "extract/fetching.hpp"
#include "extract/links.hpp"
#include "web_archive/archive_reader.hpp"

namespace extract {
namespace {

// The files below this size are read into a worker's buffer, used again for its next page;
// larger ones are mapped. Mapping every small page would make the workers queue on the
// process's address-space lock (and the unmaps interrupt every processor) for little gain.
constexpr std::int64_t kMapFrom = std::int64_t{4} << 20;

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

OpenedSource open_address_source(const std::string& source, const Options& options,
                                 page_retrieval::FetchClient& client) {
  OpenedSource opened;
  // The first bytes decide: a page is read whole within --max-size; an archive's fetch stops
  // there and starts again as a stream when its turn comes.
  ProbedBody body(options.max_size);
  page_retrieval::FetchResult page;
  try {
    page = page_retrieval::fetch(client, source, body);
  } catch (const support::Failure& failure) {
    // The connection is left as the fault (or the stop) found it: it is not kept.
    close_quietly(client);
    if (body.archive()) {
      opened.archive.emplace();
      opened.archive->refetch = true;
      return opened;
    }
    std::optional<std::string> head = body.archive_before_failure();
    if (!head) throw;
    opened.archive.emplace();
    opened.archive->head = std::move(*head);
    opened.archive->cut = failure;
    return opened;
  }
  page.body = body.finish();
  if (body.archive()) {
    opened.archive.emplace();
    opened.archive->head = std::move(page.body);
    return opened;
  }
  opened.content_type = std::move(page.content_type);
  opened.address = std::move(page.final_address);
  opened.mapped = PageText(std::move(page.body));
  return opened;
}

OpenedSource open_file_source(const std::string& source, const Options& options,
                              WorkerState& state) {
  OpenedSource opened;
  int descriptor = -1;
  switch (read_page_or_archive(source, options.max_size, kMapFrom, state.buffer, descriptor)) {
    case ReadPage::archive: {
      opened.archive.emplace();
      opened.archive->descriptor = descriptor;
      struct stat status {};
      if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        ::close(std::exchange(opened.archive->descriptor, -1));
        opened.archive->reopen = true;
      } else {
        opened.archive->head = state.buffer;
      }
      return opened;
    }
    case ReadPage::buffer: opened.in_buffer = true; break;
    case ReadPage::map: opened.mapped = map_page(source, options.max_size); break;
  }
  if (source_kind(source) == SourceKind::file && options.select.absolute) {
    opened.address = file_address(source);
  }
  return opened;
}

}  // namespace

OpenedSource open_source(const std::string& source, const Options& options, WorkerState& state,
                         const std::function<page_retrieval::FetchClient()>& new_client) {
  if (source_kind(source) != SourceKind::address) return open_file_source(source, options, state);
  if (!state.client) state.client.emplace(new_client());
  return open_address_source(source, options, *state.client);
}

}  // namespace extract
