#pragma once
// Opening a source of the selector mode: a file (read into a worker's buffer, or mapped when
// large), standard input, or an address fetched; the first bytes of each tell a web archive
// from a page. A page is read whole within --max-size; an archive is only started here, and
// read as a stream of records when its turn comes (archive_run.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "extract/options.hpp"
#include "extract/page_source.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "support/failure.hpp"

namespace extract {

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

// What a worker keeps from one source to the next.
struct WorkerState {
  std::optional<page_retrieval::FetchClient> client;  // opened at its first address
  std::string buffer;   // the small files it reads
  std::string decoded;  // pages decoded into UTF-8
};

// A source opened: its page, or the start of the archive it is.
struct OpenedSource {
  PageText mapped;              // a mapped file or a fetched body; empty for a buffered file
  bool in_buffer = false;       // the page is the worker's buffer
  std::string content_type;     // of a fetched page
  std::string address;          // the page's own address, for --absolute (final after redirects)
  std::optional<ArchiveStart> archive;
};

// Opens `source` on the worker with `state`: `new_client` makes the worker's client at its
// first address. Raises what reading or fetching raises (the worker's connection is then not
// kept); an archive at an address that fails within its first bytes gives those bytes, and
// the failure to report after their pages.
OpenedSource open_source(const std::string& source, const Options& options, WorkerState& state,
                         const std::function<page_retrieval::FetchClient()>& new_client);

// The page's bytes: the worker's buffer or the page text.
inline std::string_view page_bytes(const OpenedSource& opened, const WorkerState& state) {
  return opened.in_buffer ? std::string_view(state.buffer) : opened.mapped.view();
}

}  // namespace extract
