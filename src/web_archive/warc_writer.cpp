/*
 * Builds WARC records, each its own gzip member, and writes them to a descriptor. record and
 * exchange_records only return compressed bytes; append puts them in the file, so compression runs
 * outside the lock. The mutex guards the random generator, the size count and the file position;
 * cut_to, record_id, append and size each take it themselves, so none of them is called while it
 * is held. start must come before other records are appended, because it empties the file and then
 * writes the warcinfo record.
 */
#include "web_archive/warc_writer.hpp"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include <unistd.h>
#include <zlib.h>

#include "scan/ascii.hpp"
#include "support/failure.hpp"

namespace web_archive {
namespace {

std::string base32(const std::array<unsigned char, 20>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    count += 8;
    // The low count bits of the buffer are those not yet written; older ones shift out at the top.
    // A first byte of 0xFF writes "7" (index 31) and keeps 3 bits.
    while (count >= 5) {
      out += kAlphabet[(bits >> (count - 5)) & 31];
      count -= 5;
    }
  }
  // Twenty bytes are 160 bits, exactly 32 characters, so nothing is left over at this size.
  if (count > 0) out += kAlphabet[(bits << (5 - count)) & 31];
  return out;
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// `text` as one gzip member.
std::string gzip_member(std::string_view text) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    support::raise(support::FailureKind::LibraryError, "cannot start a gzip member");
  }
  // The bound covers the whole output, so one deflate call with Z_FINISH is enough and no loop is
  // needed.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // Comes before the status test so that the stream's memory is released even when the raise
  // follows.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) {
    support::raise(support::FailureKind::LibraryError, "cannot finish a gzip member");
  }
  return out;
}

// Whether the head's header lines say the body is sent chunked.
bool is_chunked(std::string_view head) {
  // Starting at the first LF leaves out the request or status line.
  for (std::size_t at = head.find('\n'); at != std::string_view::npos;) {
    const std::size_t next = head.find('\n', at + 1);
    const std::string_view line =
        head.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !scan::equals_ignoring_ascii_case(line.substr(0, colon), "transfer-encoding")) {
      continue;
    }
    std::string value;
    for (const char c : line.substr(colon + 1)) value += static_cast<char>(scan::ascii_lower(c));
    if (value.find("chunked") != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string sha1_label(const Sha1& sha1, std::string_view bytes) {
  return "sha1:" + base32(sha1(bytes));
}

// The result is a view of either message or joined, so both must outlive its use. A message with
// no empty line is all head and has an empty payload.
std::string_view http_payload(std::string_view message, std::string& joined) {
  std::size_t head_end = message.find("\r\n\r\n");
  std::size_t body = head_end == std::string_view::npos ? head_end : head_end + 4;
  if (head_end == std::string_view::npos) {
    head_end = message.find("\n\n");
    body = head_end == std::string_view::npos ? message.size() : head_end + 2;
  }
  const std::string_view head = message.substr(0, std::min(body, message.size()));
  std::string_view rest = message.substr(std::min(body, message.size()));
  if (!is_chunked(head)) return rest;
  joined.clear();
  while (true) {
    const std::size_t line_end = rest.find('\n');
    if (line_end == std::string_view::npos) break;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line_end && scan::hex_digit_value(rest[digits]) >= 0; ++digits) {
      size = size * 16 + static_cast<std::uint64_t>(scan::hex_digit_value(rest[digits]));
      // Stops before size can overflow; the test after the loop then ends the parse.
      if (size > rest.size()) break;
    }
    // Only the leading hex digits count, so an extension is ignored: for a line "4;x" the size is
    // 4 and the data starts after the LF. line_end lies inside rest, so the subtraction cannot
    // wrap.
    if (digits == 0 || size > rest.size() - line_end - 1) break;
    if (size == 0) return joined;
    joined.append(rest.substr(line_end + 1, size));
    rest.remove_prefix(line_end + 1 + size);
    if (rest.starts_with("\r\n")) {
      rest.remove_prefix(2);
    } else if (rest.starts_with("\n")) {
      rest.remove_prefix(1);
    }
  }
  joined.append(rest);  // chunks that do not parse: the rest as it came
  return joined;
}

WarcWriter::WarcWriter(int fd, std::string file_name, Sha1 sha1)
    : fd_(fd), file_name_(std::move(file_name)), sha1_(std::move(sha1)), size_(0),
      random_(std::random_device{}()) {}

void WarcWriter::cut_to(std::uint64_t size) {
  const std::lock_guard lock(mutex_);
  // ftruncate leaves the file position alone, so without lseek the next write could leave a gap.
  // size_ changes only once both calls succeed.
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 ||
      ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) {
    support::raise(support::FailureKind::OSError, std::strerror(errno),
                   "cannot cut " + file_name_);
  }
  size_ = size;
}

void WarcWriter::start() {
  cut_to(0);
  const std::string block = "software: scrap-extract\r\nformat: WARC File Format 1.1\r\n";
  std::string fields = "WARC-Filename: " + file_name_ + "\r\n";
  fields += "Content-Type: application/warc-fields\r\n";
  append(record("warcinfo", record_id(), fields, block));
}

WarcWriter::~WarcWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string WarcWriter::record_id() {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    const std::lock_guard lock(mutex_);
    high = random_();
    low = random_();
  }
  // Version 4 (random), variant 10.
  high = (high & ~0xF000ull) | 0x4000ull;
  // The fourth group thus starts with 8, 9, a or b: 0x1234 becomes 0x9234.
  low = (low & ~(3ull << 62)) | (2ull << 62);
  char text[64];
  std::snprintf(text, sizeof text, "<urn:uuid:%08x-%04x-%04x-%04x-%012llx>",
                static_cast<unsigned>(high >> 32), static_cast<unsigned>((high >> 16) & 0xFFFF),
                static_cast<unsigned>(high & 0xFFFF), static_cast<unsigned>(low >> 48),
                static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

std::string WarcWriter::record(std::string_view type, std::string_view id,
                               std::string_view fields, std::string_view block) {
  std::string text = "WARC/1.1\r\nWARC-Type: ";
  text += type;
  text += "\r\nWARC-Record-ID: ";
  text += id;
  text += "\r\nWARC-Date: " + utc_now() + "\r\n";
  text += fields;
  // The last line in fields must end with CRLF, since this one follows directly. The length counts
  // the block alone, not the two CRLFs that close the record.
  text += "Content-Length: " + std::to_string(block.size()) + "\r\n\r\n";
  text += block;
  text += "\r\n\r\n";
  return gzip_member(text);
}

std::string WarcWriter::exchange_records(std::string_view target, std::string_view request,
                                         std::string_view response,
                                         std::string_view ip_address) {
  // Both ids are needed before either record is built, because each record names the other in
  // WARC-Concurrent-To.
  const std::string request_id = record_id();
  const std::string response_id = record_id();
  const auto fields = [&](std::string_view other, std::string_view kind,
                          std::string_view message) {
    std::string joined;
    std::string out = "WARC-Target-URI: " + std::string(target) + "\r\n";
    out += "WARC-Concurrent-To: " + std::string(other) + "\r\n";
    if (!ip_address.empty()) out += "WARC-IP-Address: " + std::string(ip_address) + "\r\n";
    out += "Content-Type: application/http;msgtype=" + std::string(kind) + "\r\n";
    out += "WARC-Block-Digest: " + sha1_label(sha1_, message) + "\r\n";
    // The block digest covers the message as given, the payload digest its body with chunk framing
    // removed. joined must live until the hash is taken, as the payload may be a view of it.
    out += "WARC-Payload-Digest: " + sha1_label(sha1_, http_payload(message, joined)) + "\r\n";
    return out;
  };
  std::string out =
      record("request", request_id, fields(response_id, "request", request), request);
  out += record("response", response_id, fields(request_id, "response", response), response);
  return out;
}

void WarcWriter::append(std::string_view members) {
  // Held for the whole loop, so records passed in one call stay together when several threads
  // append.
  const std::lock_guard lock(mutex_);
  std::string_view rest = members;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      support::raise(support::FailureKind::OSError, std::strerror(errno),
                     "cannot write " + file_name_);
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
    // Counted per write, so after a failure size_ still includes the part that went out.
    size_ += static_cast<std::uint64_t>(written);
  }
}

std::uint64_t WarcWriter::size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

}  // namespace web_archive
