#pragma once
// The pages of a crawl (--follow) in the order they are fetched: the start pages, then the
// links of each page in the order the pages are handed on, each link in document order —
// breadth first, so that the order is the same however many workers fetch them. Every decision
// on a link (seen before, out of scope, over a cap) is made as its page is handed on, on the
// calling thread, in page order; the workers only read the pages.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/options.hpp"

namespace extract {

inline constexpr std::size_t kNoReferrer = static_cast<std::size_t>(-1);
inline constexpr std::uint32_t kNoHost = static_cast<std::uint32_t>(-1);

struct CrawlPage {
  std::string address;  // a start page as given (an address or a file), a link as resolved
  std::uint64_t depth = 0;  // 0 for a start page
  std::size_t referrer = kNoReferrer;  // the index of the page whose link it was
  std::size_t start = 0;  // the index of the start page it was reached from (its scope)
  std::uint32_t host = kNoHost;  // its host's number (Frontier::host_key); kNoHost for a file
};

// What Frontier::hand_on decided on the links of a page that it had not seen: those added,
// those held back by each cap, and those --allow and --deny left out (all seen from then on).
// --state keeps them, to make the same decisions again without the page.
struct LinkDecisions {
  std::vector<std::string> added;
  std::vector<std::string> held_by_pages;
  std::vector<std::string> held_by_depth;
  std::vector<std::string> held_by_host;
  std::vector<std::string> filtered;
};

class Frontier {
 public:
  // The start pages are the first `options.max_pages` of `start_pages`, each once.
  Frontier(const CrawlOptions& options, const std::vector<std::string>& start_pages);
  Frontier(const Frontier&) = delete;
  Frontier& operator=(const Frontier&) = delete;

  // The pages added so far. Thread-safe.
  std::size_t size() const;

  // The start pages: the first indexes.
  std::size_t start_count() const noexcept { return start_count_; }

  // A copy of the page of `index` (below the pages added so far). Thread-safe: the workers
  // read while the calling thread adds.
  CrawlPage page(std::size_t index) const;

  // The host of the page of `index`, by number (kNoHost for a file), without a copy of the
  // page. Thread-safe.
  std::uint32_t host_of_page(std::size_t index) const;
  // The schedule's key of host number `host` (page_retrieval::host_key: scheme, host and
  // port), every page of the key having the number. Thread-safe; the reference lives as long
  // as the frontier.
  const std::string& host_key(std::uint32_t host) const;

  // The page of `index` handed on, in index order: its `final_address` (after redirects; empty
  // when it has none) counts as seen, and each of its `links` (absolute http or https, without
  // fragment) is added when it was not seen, is in scope and within the caps. Returns how many
  // were added.
  std::size_t hand_on(std::size_t index, std::string_view final_address,
                      const std::vector<std::string>& links,
                      LinkDecisions* decisions = nullptr);

  // The page of `index` handed on again as `decisions` say (what hand_on decided for it in
  // an earlier run), in index order like hand_on; returns how many were added.
  std::size_t replay(std::size_t index, std::string_view final_address,
                     const LinkDecisions& decisions);

  // Whether `address` (absolute) is within the scope of `page`'s start page and passes
  // --allow and --deny: where a redirect of a followed link may lead. Thread-safe for a page
  // handed on to a worker: its start page's scope no longer changes.
  bool in_scope(const CrawlPage& page, std::string_view address) const;

  // One line for each cap that held links back, in the form
  // "scrap-extract: stopped at --max-pages 1000: 2,345 links not followed\n"; empty when none.
  std::string end_report() const;

 private:
  // What an address is counted and scoped by, from one parse: `host` the host and port
  // --max-pages-per-host counts ("example.com:443"; empty when the address does not parse or
  // has no host), `scope` what --scope compares (the host and port with `host`, the
  // registrable domain with `domain`, an empty key with `any`; nullopt for no host).
  struct AddressKeys {
    std::string host;
    std::optional<std::string> scope;
  };
  AddressKeys keys_of(std::string_view address) const;
  // Whether --allow and --deny let `address` be followed.
  bool passes_filters(std::string_view address) const;

  void add(CrawlPage page, const std::string& host);
  // A page's final address is seen, and a start page's extends its scope.
  void take_final_address(const CrawlPage& page, std::string_view final_address);
  // The number of the schedule's key of `address`; kNoHost for a file.
  std::uint32_t host_number(std::string_view address);

  const CrawlOptions& options_;
  mutable std::mutex mutex_;       // guards pages_ and host_keys_ against the workers' reads
  std::deque<CrawlPage> pages_;
  std::deque<std::string> host_keys_;  // by host number; a deque keeps references valid
  std::size_t start_count_ = 0;
  // The calling thread's alone.
  std::unordered_set<std::string> seen_;  // every address added, reached or held back
  std::unordered_map<std::string, std::int64_t> per_host_;  // pages added for each host
  std::unordered_map<std::string, std::uint32_t> host_numbers_;  // of the schedule's keys
  // Each start page's scope keys: given, then final. A start page's own entry changes only
  // while it is handed on, before any of its links is added.
  std::vector<std::vector<std::string>> start_scopes_;
  std::uint64_t starts_held_ = 0;    // start pages not read for --max-pages
  std::uint64_t held_by_pages_ = 0;  // links not followed for --max-pages
  std::uint64_t held_by_depth_ = 0;
  std::uint64_t held_by_host_ = 0;
};

// `count` with a comma between each group of three digits: "2,345".
std::string grouped_count(std::uint64_t count);

}  // namespace extract
