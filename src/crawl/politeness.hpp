#pragma once
// The per-host schedule of a crawl, shared by its workers: at most `connections` fetches to one
// host at a time, and at least `delay` between the starts of two fetches to one host (a
// robots.txt Crawl-delay raises that host's delay). A host is named by its key, as
// page_retrieval::host_key gives it (scheme, host and port), so "http://a:80" and
// "https://a:443" are two hosts.
//
// A fetch holds a ticket of its host from its start to its end. The delay counts from the
// start, so with several connections a host only sees two fetches at once when a fetch lasts
// longer than the delay. Workers ask without blocking and take a page of another host while
// one is not ready:
//
//   Politeness politeness(limits);                // one for the crawl, outlives the workers
//   // in each worker:
//   SteadyTime now = std::chrono::steady_clock::now();
//   if (std::optional<Politeness::Ticket> ticket = politeness.try_acquire(key, now)) {
//     fetch ...;                                  // the ticket is given back when it goes
//   } else {
//     ... put the page back; it is due at politeness.next_ready(key) (nullopt: when a fetch
//     of the host ends), and take another host's page
//   }
//
// Every member function is thread-safe. A host costs a map entry of its key and three words;
// entries stay for the schedule's life, since a host's raised delay and last start must.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace crawl {

using SteadyTime = std::chrono::steady_clock::time_point;

// The defaults of the schedule while following links.
inline constexpr std::size_t kDefaultCrawlConnections = 1;
inline constexpr std::chrono::milliseconds kDefaultCrawlDelay{1000};

// Where the schedule reads the time, and how a blocked acquire waits for it to pass. Tests give
// one whose time moves only when they say, or when a wait asks it to.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  // Waits on `woken` (`lock` released meanwhile) until it is notified or the time is `until`
  // (SteadyTime::max(): until notified); may return earlier.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& woken,
                          SteadyTime until) = 0;
};

// std::chrono::steady_clock, waiting in real time.
Clock& steady_clock();

struct PolitenessLimits {
  std::size_t connections = kDefaultCrawlConnections;  // per host; 0 is taken as 1
  // Between two starts; below 0 is 0, beyond 2^40 ms (about 35 years) is that.
  std::chrono::milliseconds delay = kDefaultCrawlDelay;
};

class Politeness {
  struct HostState;

 public:
  // The right to one fetch to a host, given back when released or destroyed. An empty ticket
  // holds nothing. It must not outlive its schedule.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }

    void release() noexcept;
    // Given back unused, no request made: the host's delay counts from the start before, as if
    // this ticket had not been taken (unless another started since).
    void release_unused() noexcept;
    bool held() const noexcept { return schedule_ != nullptr; }
    // The fetch's start, from which the host's delay counts.
    SteadyTime start() const noexcept { return start_; }

   private:
    friend class Politeness;
    Politeness* schedule_ = nullptr;
    HostState* host_ = nullptr;
    SteadyTime start_{};
    SteadyTime previous_start_{};  // the host's last start before this one
    bool previously_started_ = false;
  };

  explicit Politeness(const PolitenessLimits& limits = {}, Clock& clock = steady_clock());
  Politeness(const Politeness&) = delete;
  Politeness& operator=(const Politeness&) = delete;

  // A ticket of `host` started at `now` when the host may be fetched then: fewer than
  // `connections` tickets of it held, and its delay passed since the last start (a `now`
  // before that start never is). nullopt otherwise, nothing changed.
  std::optional<Ticket> try_acquire(std::string_view host, SteadyTime now);

  // Blocks until the host may be fetched, on the schedule's clock, and returns a ticket started
  // then; nullopt when `deadline` comes first.
  std::optional<Ticket> acquire(std::string_view host, SteadyTime deadline = SteadyTime::max());

  // When the host's delay allows its next start: the last start plus the delay; the clock's
  // epoch (SteadyTime{}) for a host not fetched yet. nullopt while every connection to the host
  // is taken: it is ready when a ticket is given back, at that time or later.
  std::optional<SteadyTime> next_ready(std::string_view host) const;

  // How much longer after `now` the delay holds the host back, rounded up; 0 when it does not
  // (whether connections are free is not counted). For a progress line.
  std::chrono::milliseconds wait_time(std::string_view host, SteadyTime now) const;

  // Called after each ticket is given back, outside the schedule's lock: for a worker that
  // waits for any host to be ready. Set before any ticket is taken.
  void on_release(std::function<void()> callback) { on_release_ = std::move(callback); }

  // The host's delay becomes `delay` when that is longer (a robots.txt Crawl-delay); it is
  // never lowered. It applies at once, to the time since the last start too.
  void raise_delay(std::string_view host, std::chrono::milliseconds delay);

 private:
  struct HostState {
    std::chrono::milliseconds delay;
    SteadyTime last_start{};
    std::uint32_t active = 0;  // tickets held
    bool started = false;      // `last_start` is set
  };
  // Looks keys up as string_view, without building a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
      return std::hash<std::string_view>{}(key);
    }
  };

  HostState& host_state(std::string_view host);  // added when new; mutex_ held
  const HostState* find_host(std::string_view host) const;  // mutex_ held
  bool ready(const HostState& state, SteadyTime now) const noexcept;
  Ticket grant(HostState& state, SteadyTime now) noexcept;
  void give_back(HostState& state) noexcept;
  void give_back_unused(HostState& state, const Ticket& ticket) noexcept;

  const std::uint32_t connections_;
  const std::chrono::milliseconds delay_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::function<void()> on_release_;
  // Node-based: a ticket keeps a pointer to its host's state.
  std::unordered_map<std::string, HostState, KeyHash, std::equal_to<>> hosts_;
};

}  // namespace crawl
