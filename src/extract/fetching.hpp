#pragma once
// The fetch client of scrap-extract, set up from its options: strict rules, the limits, the
// user's headers and the redirect report of the command line, and the TLS libraries and authorities loaded for the
// first https connection of the run only (so a plain http fetch needs neither). Loading is
// done once for the whole process, under a lock, so every worker's client may trigger it.

#include "extract/options.hpp"
#include "page_retrieval/fetch_client.hpp"

namespace extract {

page_retrieval::FetchClient open_fetch_client(const Options& options);

// Closes the client, dropping a failure of the close: on the way out of a failed fetch, a
// second failure must not hide the first.
void close_quietly(page_retrieval::FetchClient& client) noexcept;

}  // namespace extract
