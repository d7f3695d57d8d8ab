/*
 * Turns an archive record's block into either a reason to skip it or an HTML page's type and body.
 * For a response the path is head, status, declared type, chunk framing, content codings and, when
 * no type decides, a look at the first bytes. Tests that need only the head come before the body
 * is copied or decoded. A resource has no HTTP head, so only its type and bytes count. The
 * functions share no state; views point into the caller's block, while a Classified owns its
 * strings.
 */
#include "web_archive/payload.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "page_retrieval/body_decoding.hpp"
#include "support/failure.hpp"

namespace web_archive {

namespace {

constexpr std::string_view kBlanks = " \t";

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) noexcept {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of white space alone must leave here, as substr throws when its start is npos.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One line of `text` from `position` without its LF and a CR before it; npos in `position`
// when no LF is left.
std::string_view next_line(std::string_view text, std::size_t& position) noexcept {
  const std::size_t end = text.find('\n', position);
  if (end == std::string_view::npos) {
    position = std::string_view::npos;
    return {};
  }
  std::string_view line = text.substr(position, end - position);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // After a final LF this equals the text's size, and the next call reports npos. Callers test for
  // npos before using the line, since an unterminated tail comes back empty.
  position = end + 1;
  return line;
}

struct HttpHead {
  int status = 0;
  std::string content_type;              // the values joined by ", "
  std::vector<std::string> encodings;    // Content-Encoding elements
  std::string last_transfer_coding;      // lower case
  // Offset in the block of the first body byte, or the block's size when the head has no empty
  // line.
  std::size_t body_start = 0;
};

void add_elements(std::string_view value, std::vector<std::string>& out) {
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view element = trim(value.substr(0, comma));
    if (!element.empty()) out.emplace_back(element);
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

// "HTTP/" VERSION blanks three digits ..., then header lines to an empty line (a head without
// one ends with the block, and the body is empty).
std::optional<HttpHead> parse_head(std::string_view block) {
  HttpHead head;
  std::size_t position = 0;
  std::string_view line = next_line(block, position);
  if (position == std::string_view::npos) {
    line = block;
    position = block.size();
  }
  if (line.size() < 5 || !equal_ignoring_case(line.substr(0, 5), "HTTP/")) return std::nullopt;
  std::size_t at = line.find_first_of(kBlanks);
  if (at == std::string_view::npos) return std::nullopt;
  at = line.find_first_not_of(kBlanks, at);
  if (at == std::string_view::npos || line.size() - at < 3) return std::nullopt;
  for (std::size_t i = at; i < at + 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    head.status = head.status * 10 + (line[i] - '0');
  }
  // Any other character right after the three digits is refused, so "2000" is no status; a line
  // that ends after "200" is accepted.
  if (line.size() > at + 3 && line[at + 3] != ' ' && line[at + 3] != '\t') return std::nullopt;
  std::vector<std::string> transfer_codings;
  while (position < block.size()) {
    line = next_line(block, position);
    // A header line cut off before its LF is dropped, not parsed, and the body is empty.
    if (position == std::string_view::npos) {
      position = block.size();
      break;
    }
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equal_ignoring_case(name, "content-type")) {
      // Repeated headers are joined with a comma so that html_type, which lets the last usable
      // type win, sees them all.
      if (!head.content_type.empty()) head.content_type += ", ";
      head.content_type += value;
    } else if (equal_ignoring_case(name, "content-encoding")) {
      add_elements(value, head.encodings);
    } else if (equal_ignoring_case(name, "transfer-encoding")) {
      add_elements(value, transfer_codings);
    }
  }
  if (!transfer_codings.empty()) {
    // Only the coding applied last decides about chunking. Its parameters are cut off: "gzip,
    // Chunked;x=1" gives "chunked".
    std::string_view last = trim(std::string_view(transfer_codings.back()).substr(
        0, transfer_codings.back().find(';')));
    for (char c : last) head.last_transfer_coding.push_back(lower(c));
  }
  head.body_start = position;
  return head;
}

bool starts_with_gzip_magic(std::string_view body) noexcept {
  return body.size() >= 2 && static_cast<unsigned char>(body[0]) == 0x1f &&
         static_cast<unsigned char>(body[1]) == 0x8b;
}

// The body with its content codings undone, the last applied first; nullopt when one of them
// cannot be undone (a coding not known here, such as br or zstd, or a corrupt body), whatever
// the body looks like.
std::optional<std::string> decode_coding(std::string body, const std::vector<std::string>& encodings,
                                         std::uint64_t max_decoded) {
  using page_retrieval::ContentCoding;
  // All names are resolved before any decoding, so one unknown coding refuses the body at once.
  // Identity is left out, as there is nothing to undo.
  std::vector<ContentCoding> codings;
  for (const std::string& element : encodings) {
    ContentCoding coding = ContentCoding::identity;
    try {
      coding = page_retrieval::content_coding({element});
    } catch (const support::Failure&) {
      return std::nullopt;
    }
    if (coding != ContentCoding::identity) codings.push_back(coding);
  }
  if (codings.empty()) return body;
  // An archive may hold the decoded body under the original headers: HTML bytes are taken as
  // they are, and gzip is undone only where its magic is.
  const bool stored_decoded = codings.back() == ContentCoding::gzip
                                  ? !starts_with_gzip_magic(body)
                                  : sniffs_as_html(body);
  if (stored_decoded) return body;
  // Codings are listed in the order applied: for "deflate, gzip", gzip is undone first, then
  // deflate. The same cap is passed at every step.
  for (auto coding = codings.rbegin(); coding != codings.rend(); ++coding) {
    try {
      body = page_retrieval::decode_body(*coding, body, static_cast<std::int64_t>(max_decoded));
    } catch (const support::Failure&) {
      return std::nullopt;
    }
  }
  return body;
}

}  // namespace

bool sniffs_as_html(std::string_view bytes) noexcept {
  static constexpr std::array<std::string_view, 17> kPatterns = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  bytes = bytes.substr(0, 1445);
  std::size_t start = 0;
  while (start < bytes.size() && (bytes[start] == '\t' || bytes[start] == '\n' ||
                                  bytes[start] == '\f' || bytes[start] == '\r' ||
                                  bytes[start] == ' ')) {
    ++start;
  }
  const std::string_view rest = bytes.substr(start);
  for (std::string_view pattern : kPatterns) {
    // A byte must follow the pattern, so input that ends right after "<html" does not match. A
    // failed test moves on to the next pattern: "<br>" fails "<B" on the r, then matches "<BR".
    if (rest.size() <= pattern.size()) continue;
    if (!equal_ignoring_case(rest.substr(0, pattern.size()), pattern)) continue;
    const char after = rest[pattern.size()];
    if (after == ' ' || after == '>') return true;
  }
  return false;
}

std::optional<bool> html_type(std::string_view content_type) noexcept {
  std::string last;
  std::size_t start = 0;
  bool quoted = false;
  // The loop runs one step past the last character so that the final part is handled like those
  // before a comma. Commas inside double quotes do not split: "text/plain, text/html;a="x,y""
  // gives text/plain, then text/html, and the result is true.
  for (std::size_t i = 0; i <= content_type.size(); ++i) {
    const bool end = i == content_type.size();
    if (!end && content_type[i] == '"') quoted = !quoted;
    if (!end && (quoted || content_type[i] != ',')) continue;
    const std::string_view part = content_type.substr(start, i - start);
    start = i + 1;
    const std::string_view essence = trim(part.substr(0, part.find(';')));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == essence.size() ||
        essence == "*/*") {
      continue;
    }
    last.clear();
    for (char c : essence) last.push_back(lower(c));
  }
  if (last.empty() || last == "unknown/unknown" || last == "application/unknown") {
    return std::nullopt;
  }
  return last == "text/html" || last == "application/xhtml+xml";
}

std::optional<std::string> dechunk(std::string_view payload) {
  std::string body;
  std::size_t position = 0;
  // For a payload of 4 CRLF abcd CRLF 0 CRLF CRLF, position is 3 after the size line, 7 after the
  // data, 9 after its CRLF, 12 after the last chunk's line and 14, the payload's size, at the end.
  while (true) {
    const std::string_view line = next_line(payload, position);
    if (position == std::string_view::npos) return std::nullopt;
    const std::string_view size_text = trim(line.substr(0, line.find(';')));
    if (size_text.empty()) return std::nullopt;
    std::uint64_t size = 0;
    for (char c : size_text) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      // Checked before multiplying, so size cannot overflow however many digits come. With a
      // payload of 100 bytes the bound is 6: hex 64 (100) passes, while hex 70 stops at its second
      // digit because 7 exceeds 6.
      if (digit < 0 || size > (payload.size() >> 4)) return std::nullopt;
      size = size * 16 + static_cast<std::uint64_t>(digit);
    }
    if (size == 0) break;
    if (size > payload.size() - position) return std::nullopt;
    body.append(payload.substr(position, size));
    position += size;
    const std::string_view rest = payload.substr(position);
    if (rest.starts_with("\r\n")) {
      position += 2;
    } else if (rest.starts_with("\n")) {
      position += 1;
    } else {
      return std::nullopt;
    }
  }
  // Trailer lines through an empty line, or the end of the payload right after the last chunk.
  while (position < payload.size()) {
    const std::string_view line = next_line(payload, position);
    if (position == std::string_view::npos) return std::nullopt;
    if (line.empty()) break;
  }
  // Bytes after the closing empty line refuse the whole parse, including the chunks already
  // joined.
  if (position != payload.size()) return std::nullopt;
  return body;
}

Classified classify_response(std::string_view block, std::uint64_t max_decoded) {
  Classified result;
  const std::optional<HttpHead> head = parse_head(block);
  if (!head) {
    result.skip = SkipReason::not_http;
    return result;
  }
  if (head->status < 200 || head->status > 299) {
    result.skip = SkipReason::not_2xx;
    return result;
  }
  const std::optional<bool> html = html_type(head->content_type);
  // An unset optional does not equal false, so a response with no usable type goes on to be
  // sniffed below.
  if (html == false) {
    result.skip = SkipReason::not_html;
    return result;
  }
  const std::string_view payload = block.substr(head->body_start);
  std::optional<std::string> body;
  if (head->last_transfer_coding == "chunked") body = dechunk(payload);
  // Chunk framing that does not parse is no reason to skip: the payload is taken as it stands. A
  // content coding that cannot be undone does skip the record.
  if (!body) body = std::string(payload);
  body = decode_coding(std::move(*body), head->encodings, max_decoded);
  if (!body) {
    result.skip = SkipReason::undecodable;
    return result;
  }
  // Sniffing must follow decoding, as compressed bytes would not show their HTML. A declared HTML
  // type is believed without it.
  if (!html && !sniffs_as_html(*body)) {
    result.skip = SkipReason::not_html;
    return result;
  }
  result.content_type = head->content_type;
  result.body = std::move(*body);
  return result;
}

Classified classify_resource(std::string_view block, std::string_view content_type) {
  Classified result;
  const std::optional<bool> html = html_type(content_type);
  // A declared type outweighs the bytes both ways: text/plain is skipped even if it looks like
  // HTML, and text/html is kept whatever it holds.
  if (html == false || (!html && !sniffs_as_html(block))) {
    result.skip = SkipReason::not_html;
    return result;
  }
  result.content_type = std::string(content_type);
  result.body = std::string(block);
  return result;
}

}  // namespace web_archive
