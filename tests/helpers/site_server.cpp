#include "helpers/site_server.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers/scripted_server.hpp"
#include "helpers/server_start.hpp"

namespace test_helpers {
namespace {

// A JSON string whose characters are the bytes of `text` (U+0000..U+00FF), as the server
// reads them back.
std::string json_bytes(std::string_view text) {
  std::string out = "\"";
  for (unsigned char byte : text) {
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out + "\"";
}

std::string site_json(const std::vector<SiteHost>& hosts) {
  std::ostringstream out;
  out << "{\"hosts\": [";
  for (std::size_t h = 0; h < hosts.size(); ++h) {
    out << (h ? ",\n {" : "\n {");
    bool first_target = true;
    for (const auto& [target, responses] : hosts[h]) {
      out << (first_target ? "" : ", ") << json_bytes(target) << ": [";
      first_target = false;
      for (std::size_t r = 0; r < responses.size(); ++r) {
        const SiteResponse& response = responses[r];
        out << (r ? ", " : "") << "{\"status\": " << response.status
            << ", \"delay_ms\": " << response.delay_ms
            << ", \"requires_cookie\": " << json_bytes(response.requires_cookie)
            << ", \"body_base64\": \"" << encode_base64(response.body) << "\", \"headers\": [";
        for (std::size_t i = 0; i < response.headers.size(); ++i) {
          out << (i ? ", " : "") << "[" << json_bytes(response.headers[i].first) << ", "
              << json_bytes(response.headers[i].second) << "]";
        }
        out << "]}";
      }
      out << "]";
    }
    out << "}";
  }
  out << "\n]}\n";
  return out.str();
}

}  // namespace

SiteResponse html_page(std::string body) {
  return SiteResponse{200, {{"Content-Type", "text/html"}}, std::move(body)};
}

SiteServer::SiteServer(const std::vector<SiteHost>& hosts, int lifetime_seconds) {
  char directory[] = "/tmp/site_server.XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = directory;
  log_path_ = directory_ + "/log";
  const std::string site_path = directory_ + "/site.json";
  {
    std::ofstream site(site_path, std::ios::binary);
    site << site_json(hosts);
    std::ofstream log(log_path_, std::ios::binary);
    if (!site || !log) throw std::runtime_error("cannot write in " + directory_);
  }
  std::vector<std::string> arguments = {SITE_SERVER_PYTHON, SITE_SERVER_SCRIPT, "--site",
                                        site_path, "--log", log_path_, "--lifetime",
                                        std::to_string(lifetime_seconds)};
  // The first line is the ports.
  const std::string line = start_server(std::move(arguments), pid_);
  std::istringstream fields(line);
  int port = 0;
  while (fields >> port) ports_.push_back(static_cast<std::uint16_t>(port));
  if (ports_.size() != hosts.size()) {
    stop();
    throw std::runtime_error("site server did not start: `" + line + "`");
  }
}

SiteServer::~SiteServer() { stop(); }

void SiteServer::stop() noexcept {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  std::remove(log_path_.c_str());
  std::remove((directory_ + "/site.json").c_str());
  rmdir(directory_.c_str());
}

std::string SiteServer::url(std::size_t host, std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port(host)) + std::string(target);
}

std::vector<SiteServer::Event> SiteServer::events() const {
  std::vector<Event> events;
  std::ifstream log(log_path_, std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Event event;
    fields >> event.kind >> event.host >> event.connection >> event.time_ns >> event.target;
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<std::string> SiteServer::targets(int host) const {
  std::vector<std::string> targets;
  for (Event& event : events()) {
    if (event.kind == "request" && event.host == host) targets.push_back(std::move(event.target));
  }
  return targets;
}

}  // namespace test_helpers
