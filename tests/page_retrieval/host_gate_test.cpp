// The per-host connection gate: host keys, the limit held under contention from threads,
// hosts not blocking each other, and clients sharing a gate over loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "helpers/scripted_server.hpp"
#include "page_retrieval/fetch_client.hpp"
#include "page_retrieval/host_gate.hpp"
#include "page_retrieval/web_address.hpp"
#include "support/failure.hpp"

namespace page_retrieval {
namespace {

using test_helpers::ScriptedServer;
using Event = ScriptedServer::Event;

TEST(HostKey, NamesSchemeHostAndPortAsNumbers) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://Example.COM/x", "http://example.com:80"},
      {"HTTPS://example.com", "https://example.com:443"},
      {"http://example.com:0080/", "http://example.com:80"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://h:000/", "http://h:0"},
  };
  for (const auto& [address, key] : cases) {
    EXPECT_EQ(host_key(split_address(address)), key) << address;
  }
}

TEST(HostGate, NeverLetsMoreThanTheLimitHoldPassesOfAHost) {
  constexpr std::size_t kLimit = 3;
  HostGate gate(kLimit);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HostGate::Pass pass = gate.acquire("http://a:80");
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_LE(most.load(), static_cast<int>(kLimit));
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(gate.held("http://a:80"), 0u);
}

TEST(HostGate, AFullHostBlocksOnlyItselfUntilAPassIsGivenBack) {
  HostGate gate(1);
  HostGate::Pass held = gate.acquire("http://a:80");
  // Another host is free at once.
  HostGate::Pass other = gate.acquire("http://b:80");
  EXPECT_EQ(gate.held("http://b:80"), 1u);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    HostGate::Pass pass = gate.acquire("http://a:80");
    got = true;
  });
  // The waiter cannot have its pass while `held` is alive; give it time to be wrong.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  // Moving a pass keeps it held; releasing the moved one frees the host.
  HostGate::Pass moved = std::move(held);
  EXPECT_FALSE(held.held());
  EXPECT_EQ(gate.held("http://a:80"), 1u);
  moved.release();
  waiter.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(gate.held("http://a:80"), 0u);
}

TEST(HostGate, ClientsSharingAGateOpenOneConnectionToAHostAtATime) {
  HostGate gate(1);
  const std::string done = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone";
  ScriptedServer server({{{.send = done}}, {{.send = done}}});
  FetchClient first =
      open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, 10'000, {});
  FetchClient second = open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr,
                                   10'000, {});
  first.host_gate = &gate;
  second.host_gate = &gate;
  EXPECT_EQ(fetch_text(first, server.url("/one")), "done");
  EXPECT_EQ(gate.held(host_key(split_address(server.url()))), 1u);  // the kept connection
  std::string second_body;
  std::thread worker([&] { second_body = fetch_text(second, server.url("/two")); });
  // The second client waits for the pass: had it connected, the server would log its accept
  // before the first connection's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (const Event& event : server.events()) EXPECT_NE(event, (Event{"accept", 1, ""}));
  close_client(first);
  worker.join();
  EXPECT_EQ(second_body, "done");
  close_client(second);
  ASSERT_TRUE(server.wait_done());
  const std::vector<Event> events = server.events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(gate.held(host_key(split_address(server.url()))), 0u);
}

TEST(HostGate, AConnectionThatFailsToOpenGivesItsPassBack) {
  HostGate gate(1);
  FetchClient client =
      open_client(std::string(kDefaultAgent), kDefaultRedirectLimit, nullptr, 10'000, {});
  client.host_gate = &gate;
  // Port 1 on loopback refuses; the pass must not stay taken, or the next fetch would block.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(fetch_text(client, "http://127.0.0.1:1/"), support::Failure);
  }
  EXPECT_EQ(gate.held("http://127.0.0.1:1"), 0u);
}

}  // namespace
}  // namespace page_retrieval
