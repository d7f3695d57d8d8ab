#pragma once
// A limit on the connections open at once to each host, shared by the workers of one run. Each
// worker owns its FetchClient; pointing the clients at one gate (FetchClient::host_gate) makes
// every client take a pass for the host before it opens a connection, and give it back when
// that connection closes (close_client, the server ending the stream, the client's end) or is
// replaced by one to another host. A client holds at most one pass at a time, so workers
// cannot block each other in a cycle.
//
// A worker loop with a gate of --max-connections-per-host:
//
//   HostGate gate(options.max_connections_per_host);   // one for the run, outlives the workers
//   // in each worker thread:
//   FetchClient client = open_client(...);
//   client.rules = ...;
//   client.host_gate = &gate;
//   while (std::optional<Job> job = queue.pop()) {     // pop may block for more work: close
//     try {                                            // the client before it does (below)
//       FetchResult page = fetch(client, job->address);
//       ...
//     } catch (const support::Failure&) {
//       close_client(client);   // a failed fetch may leave unread bytes on the connection
//       ...
//     }
//   }
//   close_client(client);
//
// A kept connection keeps its pass while the worker is between fetches, which is what lets the
// next fetch to that host reuse it. So a worker must call close_client before it waits for work
// that may not come (an empty queue that other workers fill), or it may hold a pass that a
// worker with work for that host waits for.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "page_retrieval/web_address.hpp"

namespace page_retrieval {

// The default of --max-connections-per-host.
inline constexpr std::size_t kDefaultConnectionsPerHost = 4;

// The host an address reaches, as the gate counts it (and as the client tells another host
// after a redirect): the scheme and host lower-cased and the port as a number, the scheme's
// default (443 for https, 80 otherwise) when it has none, e.g. "https://example.com:443" (an
// IPv6 host in brackets).
std::string host_key(const WebAddress& address);

class HostGate {
 public:
  // The right to one open connection to the host of `key`, given back when the pass is released
  // or destroyed. An empty pass holds nothing.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept;
    Pass& operator=(Pass&& other) noexcept;
    ~Pass() { release(); }

    void release() noexcept;
    bool held() const noexcept { return gate_ != nullptr; }
    const std::string& key() const noexcept { return key_; }

   private:
    friend class HostGate;
    HostGate* gate_ = nullptr;
    std::string key_;
  };

  // At most `per_host` passes of one key held at once (0 is taken as 1).
  explicit HostGate(std::size_t per_host = kDefaultConnectionsPerHost);
  HostGate(const HostGate&) = delete;
  HostGate& operator=(const HostGate&) = delete;

  // Blocks while `per_host` passes of `key` are held, then returns a new one. Thread-safe.
  Pass acquire(std::string key);

  // The passes of `key` held now.
  std::size_t held(std::string_view key) const;

 private:
  void give_back(const std::string& key) noexcept;

  const std::size_t per_host_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::unordered_map<std::string, std::size_t> held_;  // keys with at least one pass
};

}  // namespace page_retrieval
