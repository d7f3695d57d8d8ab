#include "extract/fetching.hpp"

#include <ctime>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "page_retrieval/fetch_rules.hpp"
#include "page_retrieval/header_table.hpp"
#include "page_retrieval/tls_library.hpp"
#include "support/console.hpp"
#include "support/failure.hpp"
#include "url/url.hpp"

namespace extract {
namespace {

// The default context, or one with the authorities of --cacert or --capath. Like the default
// context, a context is never freed: it lives until the process ends.
page_retrieval::TlsContext& own_context(const Options& options) {
  if (options.cacert.empty() && options.capath.empty()) {
    return page_retrieval::default_tls_context();
  }
  if (!options.capath.empty()) {
    // Every certificate file of the directory, whether or not its name is a hash.
    return *new page_retrieval::TlsContext(
        page_retrieval::TlsContext::EveryFileIn{options.capath});
  }
  const std::string_view file = options.cacert;
  return *new page_retrieval::TlsContext(std::span<const std::string_view>(&file, 1));
}

// The libraries, their initialisation and the context, once per process. A failure is raised
// to the fetch that asked, and the next fetch tries again (and fails alike).
page_retrieval::TlsContext* shared_tls_context(const Options& options) {
  static std::mutex mutex;
  static page_retrieval::TlsContext* context = nullptr;
  const std::lock_guard lock(mutex);
  if (context == nullptr) {
    page_retrieval::load_tls_libraries();
    page_retrieval::init_tls_library();
    context = &own_context(options);
  }
  return context;
}

}  // namespace

page_retrieval::FetchClient open_fetch_client(const Options& options) {
  page_retrieval::FetchClient client =
      page_retrieval::open_client(options.user_agent, options.max_redirects, nullptr,
                                  options.timeout_ms, page_retrieval::HeaderTable{});
  client.tls_on_demand = [&options] { return shared_tls_context(options); };
  client.rules = page_retrieval::extract_rules();
  client.rules.connect_timeout_ms = options.connect_timeout_ms;
  client.rules.max_time_ms = options.max_time_ms;
  client.rules.max_body_bytes = options.max_size;
  client.rules.allow_downgrade = options.allow_downgrade;
  client.user_headers = options.headers;
  client.location_trusted = options.location_trusted;
  if (options.cookies) {
    crawl::CookieJar* jar = options.cookies.get();
    client.cookie_header = [jar](std::string_view address) {
      const std::optional<url::Url> url = url::parse(address);
      return url ? jar->header_for(*url, std::time(nullptr)) : std::string();
    };
    client.take_cookies = [jar](std::string_view address,
                                const std::vector<std::string>& set_cookies) {
      if (const std::optional<url::Url> url = url::parse(address)) {
        jar->take(*url, set_cookies, std::time(nullptr));
      }
    };
  }
  if (options.archive) {
    web_archive::WarcWriter* archive = options.archive.get();
    client.on_exchange = [archive](const page_retrieval::Exchange& exchange) {
      archive->append(archive->exchange_records(exchange.target, exchange.request,
                                                exchange.response, exchange.peer_address));
    };
  }
  if (options.show_redirects) {
    client.on_redirect = [](std::string_view status, std::string_view location) {
      support::write_line(stderr, {"redirect: ", status, " -> ", location});
    };
  }
  return client;
}

void close_quietly(page_retrieval::FetchClient& client) noexcept {
  try {
    page_retrieval::close_client(client);
  } catch (const support::Failure&) {
  }
}

}  // namespace extract
