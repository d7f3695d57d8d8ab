#include "extract/batch.hpp"

#include <cstdio>
#include <cstring>

#include <malloc.h>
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

namespace extract {
namespace {


void write_error(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

struct SourceDone {
  PageOutput output;
  std::string failure;  // the report line; empty when the source was read
  SourceExplanation explanation;  // --explain
};

// What a worker keeps from one source to the next.
struct WorkerState {
  std::optional<page_retrieval::FetchClient> client;  // opened at its first address
  std::string buffer;   // the small files it reads
  std::string decoded;  // pages decoded into UTF-8
};

}  // namespace

std::string source_failure_line(std::string_view source, std::string_view message) {
  std::string line = "scrap-extract: ";
  line += source;
  line += ": ";
  const std::string own_info = "Additional info: cannot read " + std::string(source);
  const std::string input_info = "Additional info: cannot read standard input";
  bool first = true;
  while (true) {
    const std::size_t end = message.find('\n');
    const std::string_view part = message.substr(0, end);
    if (first) {
      line += part;
      first = false;
    } else if (part != own_info && !(source == "-" && part == input_info)) {
      std::string_view info = part;
      if (info.starts_with("Additional info: ")) info.remove_prefix(17);
      line += " (";
      line += info;
      line += ')';
    }
    if (end == std::string_view::npos) break;
    message.remove_prefix(end + 1);
  }
  line += '\n';
  return line;
}

int run_selector_mode(const Options& options) {
  // Over many pages, the memory of one page's tree serves the next: kept by the allocator
  // rather than given back and faulted in again (zeroed by the kernel) for every page.
  if (options.sources.size() > 1) {
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  }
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
  const bool decode = options.dump.parser == Parser::standard;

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
        if (!state.client) {
          state.client.emplace(open_fetch_client(options));
          state.client->rules.accept_compressed = true;
          state.client->host_gate = &gate;
        }
        page_retrieval::FetchResult page;
        try {
          page = page_retrieval::fetch(*state.client, source);
        } catch (const support::Failure&) {
          // The connection is left as the fault found it: the next fetch starts afresh.
          close_quietly(*state.client);
          throw;
        }
        content_type = std::move(page.content_type);
        address = std::move(page.final_address);
        mapped = PageText(std::move(page.body));
        bytes = mapped.view();
      } else if (read_page_into(source, options.max_size, kMapFrom, state.buffer)) {
        bytes = state.buffer;
      } else {
        mapped = map_page(source, options.max_size);
        bytes = mapped.view();
      }
      if (kind == SourceKind::file && options.select.absolute) address = file_address(source);
      // Everything read from a mapped page, the parse and the matching, runs under the guard.
      ShrinkGuard guard(mapped);
      const encoding::Hints hints = page_hints(options.page_encoding, content_type);
      if (options.detect_encoding) {
        const encoding::Sniffed sniffed = encoding::sniff(bytes, hints);
        guard.check();
        if (options.with_source) {
          done.output.bytes = source;
          done.output.bytes += ": ";
        }
        done.output.bytes += detected_text(sniffed);
        done.output.bytes += '\n';
        done.output.values = 1;
        done.output.matched = true;
        return done;
      }
      const std::string_view text = decode ? utf8_text(bytes, hints, state.decoded).text : bytes;
      const PageTree tree(text, options.dump);
      done.output =
          page_output(options.select, tree, source, options.with_source, most, address);
      if (options.explain != Explain::off) {
        // The explanation never fails the source: a fault in it is only reported.
        try {
          done.explanation = explain_source(options, text, source);
        } catch (const support::Failure& failure) {
          done.explanation = SourceExplanation{};
          done.explanation.text = "scrap-extract: " + source + ": cannot explain: " +
                                  std::string(failure.message()) + "\n";
        }
      }
      guard.check();
    } catch (const support::Failure& failure) {
      done.output = PageOutput{};
      done.failure = source_failure_line(source, failure.message());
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
  auto emit = [&](std::size_t index, SourceDone& done) {
    if (!done.failure.empty()) {
      failed = true;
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
    field_report.add(options.sources[index], done.explanation);
  };

  try {
    run_in_order<SourceDone>(options.sources.size(), jobs, kWaitingBudget, work, emit,
                             [](const SourceDone& done) {
                               return done.output.bytes.size() + done.failure.size() +
                                      done.explanation.text.size();
                             },
                             idle);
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
  return failed ? 2 : matched ? 0 : 1;
}

}  // namespace extract
