#include "helpers/scripted_server.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "helpers/server_start.hpp"

namespace test_helpers {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string_view then_name(ScriptedExchange::Then then) {
  switch (then) {
    case ScriptedExchange::Then::keep: return "keep";
    case ScriptedExchange::Then::close: return "close";
    case ScriptedExchange::Then::reset: return "reset";
    case ScriptedExchange::Then::hold: return "hold";
    case ScriptedExchange::Then::drop: return "drop";
  }
  return "keep";
}

}  // namespace

std::string script_json(const std::vector<ScriptedConnection>& script) {
  std::ostringstream out;
  out << "[";
  for (std::size_t c = 0; c < script.size(); ++c) {
    out << (c ? ",\n [" : "\n [");
    for (std::size_t e = 0; e < script[c].size(); ++e) {
      const ScriptedExchange& exchange = script[c][e];
      out << (e ? ", " : "") << "{\"expect\": " << (exchange.expect_request ? "true" : "false")
          << ", \"send_base64\": \"" << encode_base64(exchange.send) << "\""
          << ", \"then\": \"" << then_name(exchange.then) << "\""
          << ", \"delay_ms\": " << exchange.delay_ms;
      if (exchange.trickle_ms >= 0) out << ", \"trickle_ms\": " << exchange.trickle_ms;
      if (exchange.repeat_count > 0) {
        // "repeat" takes text whose characters are bytes; escape each as \u00XX.
        out << ", \"repeat\": {\"text\": \"";
        for (unsigned char byte : exchange.repeat) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out << escaped;
        }
        out << "\", \"count\": " << exchange.repeat_count << "}";
      }
      out << "}";
    }
    out << "]";
  }
  out << "\n]\n";
  return out.str();
}

namespace {

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
  if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                     static_cast<unsigned char>(bytes[i + 1]) << 8 |
                     static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(value >> shift) & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(value >> 18) & 63]);
    out.push_back(kAlphabet[(value >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(value >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string decode_base64(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    std::size_t digit = kAlphabet.find(c);
    if (digit == std::string_view::npos) continue;  // padding
    value = value << 6 | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

ScriptedServer::ScriptedServer(const std::vector<ScriptedConnection>& script,
                               const ScriptedServerOptions& options)
    : options_(options) {
  char directory[] = "/tmp/scripted_server.XXXXXX";
  if (mkdtemp(directory) == nullptr) throw std::runtime_error("mkdtemp failed");
  directory_ = directory;
  log_path_ = directory_ + "/log";
  std::string script_path = directory_ + "/script.json";
  write_file(script_path, script_json(script));
  write_file(log_path_, "");

  std::vector<std::string> arguments = {SCRIPTED_SERVER_PYTHON, SCRIPTED_SERVER_SCRIPT,
                                        "--script", script_path, "--log", log_path_,
                                        "--host", options.host,
                                        "--port", std::to_string(options.port),
                                        "--lifetime", std::to_string(options.lifetime_seconds)};
  if (!options.cert_file.empty()) {
    arguments.insert(arguments.end(), {"--cert", options.cert_file, "--key", options.key_file});
  }
  // The first line is the port.
  const std::string line = start_server(std::move(arguments), pid_);
  int port = line.empty() ? 0 : std::atoi(line.c_str());
  if (port <= 0 || port > 65535) {
    throw std::runtime_error("scripted server did not start: `" + line + "`");
  }
  port_ = static_cast<std::uint16_t>(port);
}

ScriptedServer::~ScriptedServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  std::remove(log_path_.c_str());
  std::remove((directory_ + "/script.json").c_str());
  rmdir(directory_.c_str());
}

std::string ScriptedServer::authority() const {
  bool ipv6 = options_.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + options_.host + "]" : options_.host) + ":" + std::to_string(port_);
}

std::string ScriptedServer::url(std::string_view target) const {
  std::string scheme = options_.cert_file.empty() ? "http://" : "https://";
  return scheme + authority() + std::string(target);
}

std::vector<ScriptedServer::Event> ScriptedServer::events() const {
  std::vector<Event> events;
  std::ifstream log(log_path_, std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Event event{};
    std::string bytes;
    fields >> event.kind >> event.connection >> bytes;
    event.bytes = decode_base64(bytes);
    events.push_back(std::move(event));
  }
  return events;
}

std::vector<ScriptedServer::Request> ScriptedServer::requests() const {
  std::vector<Request> requests;
  for (Event& event : events()) {
    if (event.kind == "request") requests.push_back({event.connection, std::move(event.bytes)});
  }
  return requests;
}

bool ScriptedServer::wait_done(int timeout_ms) {
  if (pid_ <= 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = -1;
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace test_helpers
