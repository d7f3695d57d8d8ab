// The scrap program: one run, top to bottom. Prepares the process, fetches the built-in page,
// parses it, runs the extraction pass with the built-in record and prints the results. The only
// place where a failure is caught: the client is closed, then the failure report is written.
#include <cstdio>
#include <optional>
#include <string>

#include "scrap/scrap_run.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/tls_library.hpp"
#include "records/built_in.hpp"
#include "support/call_chain.hpp"
#include "support/console.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"

namespace {

// Closing on the way out of a failed run: a second failure must not hide the first.
void close_after_failure(page_retrieval::FetchClient& client) noexcept {
  try {
    page_retrieval::close_client(client);
  } catch (const support::Failure&) {
  }
}

}  // namespace

int main() {
  support::prepare_process();
  page_retrieval::load_tls_libraries();

  support::Frame frame("main");
  std::optional<page_retrieval::FetchClient> client;
  try {
    page_retrieval::init_tls_library();
    frame.at();
    page_retrieval::TlsContext& context = page_retrieval::default_tls_context();
    frame.at();
    client.emplace(page_retrieval::open_client(
        std::string(page_retrieval::kDefaultAgent), page_retrieval::kDefaultRedirectLimit,
        &context, page_retrieval::kNoTimeout, page_retrieval::HeaderTable{}));
    support::write_line(stdout, {"URL:"});
    const std::string url = records::target_address();
    support::write_line(stdout, {"given url is: ", url});
    frame.at();
    std::string html = page_retrieval::fetch_text(*client, url);
    frame.at();
    scrap_run::print_extraction(std::move(html));
    frame.at();
    page_retrieval::close_client(*client);
  } catch (const support::Failure& failure) {
    if (client) close_after_failure(*client);
    support::write_failure_report(failure);
    return support::failure_exit_status();
  }
  return 0;
}
