#pragma once
// A web archive among the selector mode's sources, read when its turn comes: its records split
// on one thread while workers match its pages, the results written in archive order, each
// problem as "scrap-extract: ARCHIVE: offset N: message" in its place. The archive's input is
// a file opened again, standard input or a pipe after the bytes that told it, an address's
// short body, or an address fetched again as a stream (through a bounded pipe from a fetch
// thread, so that memory follows the largest record, not the archive).

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/ordered_pool.hpp"
#include "extract/source_result.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "web_archive/archive_reader.hpp"

namespace extract {

// What an archive's run needs of the run it is part of.
class ArchiveHost {
 public:
  // One page of the archive matched on worker `worker`; raises as a page source does.
  virtual SourceResult match_archive_page(const web_archive::Page& page, std::size_t worker) = 0;
  // A page's result, or a problem's, written in its turn (on the archive's calling thread).
  virtual void deliver(SourceResult& result, const std::string& source) = 0;
  // A client for fetching the archive again.
  virtual page_retrieval::FetchClient new_client() = 0;
  // Gives back what worker `worker` holds that a fetch may wait for (its connection's pass).
  virtual void release(std::size_t worker) noexcept = 0;

 protected:
  ~ArchiveHost() = default;
};

struct ArchiveSettings {
  std::size_t jobs = 1;
  // The pool's side jobs when a pool runs (its workers then match the pages); null: threads of
  // the archive's own do, or this thread with one job.
  SideJobs* pool_side = nullptr;
  std::uint64_t max_record_size = 0;
  // Among many sources: the allocator gives memory back at once while the archive is read,
  // and the batch's thresholds come back after it.
  bool among_many = false;
  // A field whose name is one of the keys each archive page's JSON carries: the archive fails.
  std::string repeated_key;
};

// Reads the archive `name`, started as `start` says; its counters go to `counters`. Returns
// false when the archive failed (it could not be read, or a read failure ended it; damage is
// delivered as failing problems).
bool run_archive(ArchiveHost& host, const ArchiveSettings& settings, const std::string& name,
                 ArchiveStart& start, web_archive::Counters& counters);

// The allocator's thresholds over many pages (see selector_run.cpp), and their setting.
inline constexpr int kBatchMmapThreshold = 64 << 20;
inline constexpr int kBatchTrimThreshold = 256 << 20;
void set_allocator_thresholds(int mmap_threshold, int trim_threshold);

}  // namespace extract
