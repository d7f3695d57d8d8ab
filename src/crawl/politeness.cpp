#include "crawl/politeness.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace crawl {
namespace {

// Delays beyond this (2^40 ms, about 35 years) are taken as this: a start plus the delay stays
// within the clock's range.
constexpr std::chrono::milliseconds kLongestDelay{std::int64_t{1} << 40};

std::chrono::milliseconds bounded_delay(std::chrono::milliseconds delay) noexcept {
  return std::clamp(delay, std::chrono::milliseconds(0), kLongestDelay);
}

class SteadyClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& woken,
                  SteadyTime until) override {
    if (until == SteadyTime::max()) {
      woken.wait(lock);
    } else {
      woken.wait_until(lock, until);
    }
  }
};

}  // namespace

Clock& steady_clock() {
  static SteadyClock clock;
  return clock;
}

Politeness::Ticket::Ticket(Ticket&& other) noexcept
    : schedule_(std::exchange(other.schedule_, nullptr)),
      host_(std::exchange(other.host_, nullptr)),
      start_(other.start_),
      previous_start_(other.previous_start_),
      previously_started_(other.previously_started_) {}

Politeness::Ticket& Politeness::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    release();
    schedule_ = std::exchange(other.schedule_, nullptr);
    host_ = std::exchange(other.host_, nullptr);
    start_ = other.start_;
    previous_start_ = other.previous_start_;
    previously_started_ = other.previously_started_;
  }
  return *this;
}

void Politeness::Ticket::release() noexcept {
  if (schedule_ == nullptr) return;
  std::exchange(schedule_, nullptr)->give_back(*std::exchange(host_, nullptr));
}

void Politeness::Ticket::release_unused() noexcept {
  if (schedule_ == nullptr) return;
  std::exchange(schedule_, nullptr)->give_back_unused(*std::exchange(host_, nullptr), *this);
}

Politeness::Politeness(const PolitenessLimits& limits, Clock& clock)
    : connections_(static_cast<std::uint32_t>(std::clamp<std::size_t>(
          limits.connections, 1, std::numeric_limits<std::uint32_t>::max()))),
      delay_(bounded_delay(limits.delay)),
      clock_(clock) {}

std::optional<Politeness::Ticket> Politeness::try_acquire(std::string_view host, SteadyTime now) {
  std::lock_guard lock(mutex_);
  HostState& state = host_state(host);
  if (!ready(state, now)) return std::nullopt;
  return grant(state, now);
}

std::optional<Politeness::Ticket> Politeness::acquire(std::string_view host, SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  HostState& state = host_state(host);
  while (true) {
    const SteadyTime now = clock_.now();
    if (ready(state, now)) return grant(state, now);
    if (now >= deadline) return std::nullopt;
    // A full host waits for a ticket to come back; otherwise for its delay to pass.
    const SteadyTime until =
        state.active >= connections_ ? SteadyTime::max() : state.last_start + state.delay;
    clock_.wait_until(lock, released_, std::min(until, deadline));
  }
}

std::optional<SteadyTime> Politeness::next_ready(std::string_view host) const {
  std::lock_guard lock(mutex_);
  const HostState* state = find_host(host);
  if (state == nullptr) return SteadyTime{};
  if (state->active >= connections_) return std::nullopt;
  return state->started ? state->last_start + state->delay : SteadyTime{};
}

std::chrono::milliseconds Politeness::wait_time(std::string_view host, SteadyTime now) const {
  std::lock_guard lock(mutex_);
  const HostState* state = find_host(host);
  if (state == nullptr || !state->started) return std::chrono::milliseconds(0);
  const SteadyTime ready_at = state->last_start + state->delay;
  if (ready_at <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(ready_at - now);
}

void Politeness::raise_delay(std::string_view host, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  HostState& state = host_state(host);
  state.delay = std::max(state.delay, bounded_delay(delay));
}

Politeness::HostState& Politeness::host_state(std::string_view host) {
  auto found = hosts_.find(host);
  if (found == hosts_.end()) found = hosts_.emplace(std::string(host), HostState{delay_}).first;
  return found->second;
}

const Politeness::HostState* Politeness::find_host(std::string_view host) const {
  auto found = hosts_.find(host);
  return found == hosts_.end() ? nullptr : &found->second;
}

bool Politeness::ready(const HostState& state, SteadyTime now) const noexcept {
  return state.active < connections_ && (!state.started || now >= state.last_start + state.delay);
}

Politeness::Ticket Politeness::grant(HostState& state, SteadyTime now) noexcept {
  Ticket ticket;
  ticket.schedule_ = this;
  ticket.host_ = &state;
  ticket.start_ = now;
  ticket.previous_start_ = state.last_start;
  ticket.previously_started_ = state.started;
  ++state.active;
  state.last_start = now;
  state.started = true;
  return ticket;
}

void Politeness::give_back(HostState& state) noexcept {
  {
    std::lock_guard lock(mutex_);
    --state.active;
  }
  released_.notify_all();
  if (on_release_) on_release_();
}

void Politeness::give_back_unused(HostState& state, const Ticket& ticket) noexcept {
  {
    std::lock_guard lock(mutex_);
    if (state.started && state.last_start == ticket.start_) {
      state.last_start = ticket.previous_start_;
      state.started = ticket.previously_started_;
    }
  }
  give_back(state);
}

}  // namespace crawl
