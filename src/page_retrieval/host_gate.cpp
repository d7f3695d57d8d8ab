#include "page_retrieval/host_gate.hpp"

#include <algorithm>
#include <utility>

#include "page_retrieval/ascii_text.hpp"

namespace page_retrieval {

std::string host_key(const WebAddress& address) {
  const std::string scheme = detail::lower_ascii(address.scheme);
  std::string port = address.port;
  if (port.empty()) {
    port = scheme == "https" ? "443" : "80";
  } else if (port.find_first_not_of("0123456789") == std::string::npos) {
    // Leading zeros do not make another port.
    port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
  }
  const std::string host = detail::lower_ascii(address.host);
  if (host.find(':') != std::string::npos) return scheme + "://[" + host + "]:" + port;
  return scheme + "://" + host + ":" + port;
}

HostGate::Pass::Pass(Pass&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), key_(std::move(other.key_)) {}

HostGate::Pass& HostGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
    key_ = std::move(other.key_);
  }
  return *this;
}

void HostGate::Pass::release() noexcept {
  if (gate_ == nullptr) return;
  std::exchange(gate_, nullptr)->give_back(key_);
  key_.clear();
}

HostGate::HostGate(std::size_t per_host) : per_host_(std::max<std::size_t>(per_host, 1)) {}

HostGate::Pass HostGate::acquire(std::string key) {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] {
    auto found = held_.find(key);
    return found == held_.end() || found->second < per_host_;
  });
  ++held_[key];
  Pass pass;
  pass.gate_ = this;
  pass.key_ = std::move(key);
  return pass;
}

std::size_t HostGate::held(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = held_.find(std::string(key));
  return found == held_.end() ? 0 : found->second;
}

void HostGate::give_back(const std::string& key) noexcept {
  {
    std::lock_guard lock(mutex_);
    auto found = held_.find(key);
    if (found == held_.end()) return;
    if (--found->second == 0) held_.erase(found);
  }
  freed_.notify_all();
}

}  // namespace page_retrieval
