/*
 * Grows the list of pages to fetch, where a page's index is its place in the order. hand_on puts
 * each link of a page through the same checks in turn (seen, scope, filters, depth, host cap, page
 * cap), and the first that stops it settles its fate; what passes goes through add to the end of
 * the list. replay reaches the same state from recorded decisions, without the checks. The mutex
 * covers pages_ and host_keys_ alone; the seen addresses, counts and scopes change without it, so
 * the constructor, hand_on and replay belong to one thread.
 */
#include "extract/crawl_frontier.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "crawl/domains.hpp"
#include "page_retrieval/host_gate.hpp"
#include "page_retrieval/web_address.hpp"
#include "url/url.hpp"

namespace extract {

// A comma goes where the digits still to come are a multiple of three: for 2345, before the 3.
std::string grouped_count(std::uint64_t count) {
  const std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

Frontier::Frontier(const CrawlOptions& options, const std::vector<std::string>& start_pages)
    : options_(options) {
  const auto most = static_cast<std::uint64_t>(options.max_pages);
  for (const std::string& source : start_pages) {
    const std::optional<url::Url> parsed = url::parse(source);
    // A file's links resolve against its file:// address: the file itself is not a link.
    const std::string key = parsed ? parsed->href(true) : "file:" + source;
    // Repeats go before the cap is looked at, so they are not counted as held: with a cap of 2,
    // the start pages a, a, b, c give pages a and b and one held.
    if (!seen_.insert(key).second) continue;
    if (pages_.size() == most) {
      ++starts_held_;
      continue;
    }
    // Grows in step with pages_, so that a page's `start` finds its scopes.
    start_scopes_.emplace_back();
    AddressKeys keys = keys_of(source);
    if (keys.scope) start_scopes_.back().push_back(std::move(*keys.scope));
    add(CrawlPage{source, 0, kNoReferrer, pages_.size(), host_number(source)}, keys.host);
  }
  start_count_ = pages_.size();
}

CrawlPage Frontier::page(std::size_t index) const {
  const std::lock_guard lock(mutex_);
  return pages_[index];
}

std::size_t Frontier::size() const {
  const std::lock_guard lock(mutex_);
  return pages_.size();
}

std::uint32_t Frontier::host_of_page(std::size_t index) const {
  const std::lock_guard lock(mutex_);
  return pages_[index].host;
}

const std::string& Frontier::host_key(std::uint32_t host) const {
  const std::lock_guard lock(mutex_);
  return host_keys_[host];
}

std::uint32_t Frontier::host_number(std::string_view address) {
  if (source_kind(address) != SourceKind::address) return kNoHost;
  std::string key = page_retrieval::host_key(page_retrieval::split_address(address));
  // The map's size before the insertion is the new number, so a number is also its key's position
  // in host_keys_, which grows in step.
  const auto [found, added] =
      host_numbers_.try_emplace(key, static_cast<std::uint32_t>(host_numbers_.size()));
  if (added) {
    const std::lock_guard lock(mutex_);
    host_keys_.push_back(std::move(key));
  }
  return found->second;
}

Frontier::AddressKeys Frontier::keys_of(std::string_view address) const {
  AddressKeys keys;
  // Set before the parse, so with `any` an address without a host still has a key and matches; in
  // the other scopes the key stays unset and the address is out of scope.
  if (options_.scope == CrawlScope::any) keys.scope.emplace();
  const std::optional<url::Url> parsed = url::parse(address);
  if (!parsed || !parsed->host || parsed->host->empty()) return keys;
  // The scheme's port stands in for one not given, so example.com over https counts as
  // example.com:443 whether or not the port was written.
  const std::optional<std::uint16_t> port =
      parsed->port ? parsed->port : url::default_port(parsed->scheme);
  keys.host = *parsed->host + ":" + (port ? std::to_string(*port) : std::string());
  if (options_.scope == CrawlScope::host) keys.scope = keys.host;
  if (options_.scope == CrawlScope::domain) keys.scope = crawl::registrable_domain(*parsed->host);
  return keys;
}

bool Frontier::passes_filters(std::string_view address) const {
  const auto matches = [address](const pattern::Pattern& pattern) {
    return pattern.search(address);
  };
  // An empty --allow list lets everything through; otherwise one match is needed. A --deny match
  // then refuses even what --allow matched.
  if (!options_.allow.empty() &&
      std::none_of(options_.allow.begin(), options_.allow.end(), matches)) {
    return false;
  }
  return std::none_of(options_.deny.begin(), options_.deny.end(), matches);
}

bool Frontier::in_scope(const CrawlPage& page, std::string_view address) const {
  const std::optional<std::string> key = keys_of(address).scope;
  if (!key) return false;
  const std::vector<std::string>& scopes = start_scopes_[page.start];
  return std::find(scopes.begin(), scopes.end(), *key) != scopes.end() &&
         passes_filters(address);
}

// Start pages pass through here too and use up their hosts' caps. The mutex is not recursive:
// host_number, which locks it as well, must be worked out before the lock is taken here.
void Frontier::add(CrawlPage page, const std::string& host) {
  if (!host.empty()) ++per_host_[host];
  const std::lock_guard lock(mutex_);
  pages_.push_back(std::move(page));
}

void Frontier::take_final_address(const CrawlPage& page, std::string_view final_address) {
  if (final_address.empty()) return;
  if (const std::optional<url::Url> final_url = url::parse(final_address)) {
    // Without this a later link straight to the redirect's target would be fetched as a second
    // page.
    seen_.insert(final_url->href(true));
  }
  // A start page redirected to another host: that host is in its scope too.
  if (page.depth == 0) {
    std::optional<std::string> key = keys_of(final_address).scope;
    std::vector<std::string>& scopes = start_scopes_[page.start];
    if (key && std::find(scopes.begin(), scopes.end(), *key) == scopes.end()) {
      scopes.push_back(std::move(*key));
    }
  }
}

std::size_t Frontier::hand_on(std::size_t index, std::string_view final_address,
                              const std::vector<std::string>& links, LinkDecisions* decisions) {
  const std::size_t before = pages_.size();  // only this thread adds
  const CrawlPage page = pages_[index];
  take_final_address(page, final_address);
  const auto most_pages = static_cast<std::size_t>(options_.max_pages);
  // The links would be one deeper than the page: with a limit of 2, a page of depth 1 may add
  // links and one of depth 2 may not.
  const bool too_deep =
      options_.max_depth && page.depth >= static_cast<std::uint64_t>(*options_.max_depth);
  const auto decided = [decisions](std::vector<std::string> LinkDecisions::*list,
                                   const std::string& link) {
    if (decisions != nullptr) (decisions->*list).push_back(link);
  };
  for (const std::string& link : links) {
    if (seen_.contains(link)) continue;
    const AddressKeys keys = keys_of(link);  // one parse of the link for both
    const std::vector<std::string>& scopes = start_scopes_[page.start];
    // Out of scope for this start page, the link may be in scope for another's: not seen.
    if (!keys.scope || std::find(scopes.begin(), scopes.end(), *keys.scope) == scopes.end()) {
      continue;
    }
    // Held back by a filter or a cap, the link is seen: the filters do not change, the pages
    // after this one are no shallower, and the caps only fill up, so it would be held back
    // again.
    seen_.insert(link);
    if (!passes_filters(link)) {
      decided(&LinkDecisions::filtered, link);
      continue;
    }
    const std::string& host = keys.host;
    if (too_deep) {
      ++held_by_depth_;
      decided(&LinkDecisions::held_by_depth, link);
      continue;
    }
    // A link is counted once, under the first cap it meets: one over both this cap and --max-pages
    // counts here.
    if (options_.max_pages_per_host && per_host_[host] >= *options_.max_pages_per_host) {
      ++held_by_host_;
      decided(&LinkDecisions::held_by_host, link);
      continue;
    }
    if (pages_.size() >= most_pages) {
      ++held_by_pages_;
      decided(&LinkDecisions::held_by_pages, link);
      continue;
    }
    decided(&LinkDecisions::added, link);
    add(CrawlPage{link, page.depth + 1, index, page.start, host_number(link)}, host);
  }
  return pages_.size() - before;
}

// Caps and filters are not consulted, as the decisions already hold their outcome; the counters
// and per_host_ are brought up to match, so that later pages meet the same caps.
std::size_t Frontier::replay(std::size_t index, std::string_view final_address,
                             const LinkDecisions& decisions) {
  const std::size_t before = pages_.size();
  const CrawlPage page = pages_[index];
  take_final_address(page, final_address);
  for (const auto* list : {&decisions.filtered, &decisions.held_by_depth,
                           &decisions.held_by_host, &decisions.held_by_pages}) {
    for (const std::string& link : *list) seen_.insert(link);
  }
  held_by_depth_ += decisions.held_by_depth.size();
  held_by_host_ += decisions.held_by_host.size();
  held_by_pages_ += decisions.held_by_pages.size();
  // The recorded order gives each page the index it had before, which referrers rely on.
  for (const std::string& link : decisions.added) {
    seen_.insert(link);
    add(CrawlPage{link, page.depth + 1, index, page.start, host_number(link)},
        keys_of(link).host);
  }
  return pages_.size() - before;
}

std::string Frontier::end_report() const {
  std::string out;
  auto line = [&out](std::string_view option, std::int64_t value, std::uint64_t held) {
    if (held == 0) return;
    out += "scrap-extract: stopped at ";
    out += option;
    out += ' ';
    out += std::to_string(value);
    out += ": ";
    out += grouped_count(held);
    out += held == 1 ? " link not followed\n" : " links not followed\n";
  };
  line("--max-pages", options_.max_pages, held_by_pages_);
  // Start pages have a count of their own, so --max-pages can give two lines.
  if (starts_held_ > 0) {
    out += "scrap-extract: stopped at --max-pages " + std::to_string(options_.max_pages) + ": " +
           grouped_count(starts_held_) +
           (starts_held_ == 1 ? " start page not read\n" : " start pages not read\n");
  }
  if (options_.max_depth) line("--max-depth", *options_.max_depth, held_by_depth_);
  if (options_.max_pages_per_host) {
    line("--max-pages-per-host", *options_.max_pages_per_host, held_by_host_);
  }
  return out;
}

}  // namespace extract
