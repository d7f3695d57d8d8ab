#pragma once
// The selector mode's run over every source of the command line: each source opened and its
// page parsed and matched on a worker of the ordered pool (ordered_pool.hpp), the results
// written in source order; a web archive read as a stream of pages when its turn comes
// (archive_run.hpp), its pages matched by the same workers.

#include "extract/options.hpp"

namespace extract {

// Runs the selector mode (with --detect-encoding, a line naming each source's encoding and
// what decided it); returns the exit status: 2 when a source failed (each failure reported on
// standard error as "scrap-extract: SOURCE: message") or a web archive was damaged, else 0
// when anything matched, else 1. A failed write of the output raises. --stats sums the
// archives' counters.
int run_selector_mode(const Options& options);

}  // namespace extract
