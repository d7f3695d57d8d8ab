#include "crawl/domains.hpp"

#include <libpsl.h>

namespace crawl {
namespace {

// The system's list when it can be read, else the one built into the library; kept for the
// process's life.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* const list = [] {
    const psl_ctx_t* latest = psl_latest(nullptr);
    return latest != nullptr ? latest : psl_builtin();
  }();
  return list;
}

}  // namespace

// An IPv6 address is bracketed; an IPv4 address is the only host whose last label is a number.
bool is_ip_address(std::string_view host) {
  if (host.empty() || host.front() == '[') return true;
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return !last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_public_suffix(std::string_view domain) {
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr || domain.empty() || is_ip_address(domain)) return false;
  const std::string name(domain);
  return psl_is_public_suffix(list, name.c_str()) != 0;
}

std::string registrable_domain(std::string_view host) {
  const psl_ctx_t* list = suffix_list();
  if (list == nullptr || is_ip_address(host)) return std::string(host);
  const std::string name(host);
  const char* domain = psl_registrable_domain(list, name.c_str());
  return domain != nullptr ? std::string(domain) : name;
}

}  // namespace crawl
