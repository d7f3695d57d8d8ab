// Bytes as a robots.txt body. Checks that "/robots.txt" is allowed whatever the rules, that a
// crawl delay is a finite number of seconds not below 0, and that the body with each LF turned
// into CRLF gives the same answers (an empty line changes nothing, so a CR already there does
// not matter). The paths asked are a few fixed ones and the input's own first line.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crawl/robots.hpp"
#include "fuzz_check.hpp"

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;

std::string with_crlf(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 8);
  for (const char c : body) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxInput) return 0;
  const std::string_view body = fuzz::as_text(data, size);
  const crawl::Robots robots = crawl::Robots::parse(body);
  const crawl::Robots crlf = crawl::Robots::parse(with_crlf(body));

  const std::string own_path = "/" + std::string(body.substr(0, body.find_first_of("\r\n")));
  const std::string_view paths[] = {"/", "/a", "/a/b.gif?x=1", "/%7Ea$", "", own_path};
  for (const std::string_view token : {"bot", "a", ""}) {
    FUZZ_CHECK(robots.allows("/robots.txt", token));
    for (const std::string_view path : paths) {
      FUZZ_CHECK(robots.allows(path, token) == crlf.allows(path, token));
    }
    const std::optional<double> delay = robots.crawl_delay(token);
    FUZZ_CHECK(delay == crlf.crawl_delay(token));
    if (delay) FUZZ_CHECK(std::isfinite(*delay) && *delay >= 0);
  }
  return 0;
}
