#pragma once
// A loopback site of several hosts (tests/helpers/site_server.py), each host a port on
// 127.0.0.1 serving a map of request target to responses, for tests of crawls. Every
// connection's opening and end and every request are logged with the server's monotonic time,
// so that a test can check what reached each host, over which connections, and when.
//
//   SiteServer site({{{"/", {{.body = "<a href=/next>next</a>"}}}, {"/next", {{.body = "end"}}}}});
//   run({"--follow", "a", "p", site.url(0, "/")});
//   EXPECT_EQ(site.targets(0), (std::vector<std::string>{"/", "/next"}));
//
// The constructor waits a bounded time for the hosts to listen and throws when they do not; the
// destructor kills the server, so no server outlives its test.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace test_helpers {

struct SiteResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};  // Content-Length is added
  std::string body{};
  int delay_ms = 0;  // waited before answering
  std::string requires_cookie{};  // held by the request's Cookie header, or 403 "no session"
};

// A host's request targets (path and query), each with the responses of its requests in turn,
// the last one repeated. A target not given is answered 404. In headers and bodies, the text
// "{{port N}}" becomes the port of host N, and in a body "{{path}}" the request's target. A
// target ending in "*" answers every target it is a prefix of (that none names exactly).
using SiteHost = std::map<std::string, std::vector<SiteResponse>>;

// An HTML page: a 200 response with Content-Type text/html.
SiteResponse html_page(std::string body);

class SiteServer {
 public:
  struct Event {
    std::string kind;     // "open", "request", "respond" or "close"
    int host = 0;
    int connection = 0;   // counted from 0 over all hosts
    std::int64_t time_ns = 0;  // the server's monotonic clock
    std::string target;   // of a request
  };

  explicit SiteServer(const std::vector<SiteHost>& hosts, int lifetime_seconds = 120);
  ~SiteServer();
  SiteServer(const SiteServer&) = delete;
  SiteServer& operator=(const SiteServer&) = delete;

  std::uint16_t port(std::size_t host) const { return ports_.at(host); }
  // "http://127.0.0.1:PORT" and the target.
  std::string url(std::size_t host, std::string_view target = "/") const;

  std::vector<Event> events() const;
  // The targets requested of `host`, in the order they arrived.
  std::vector<std::string> targets(int host) const;

 private:
  void stop() noexcept;  // kills the server and removes its files

  std::string directory_;
  std::string log_path_;
  pid_t pid_ = -1;
  std::vector<std::uint16_t> ports_;
};

}  // namespace test_helpers
