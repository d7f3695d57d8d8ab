#include "url/url.hpp"

#include <cstddef>

#include "encoding/encoder.hpp"
#include "scan/ascii.hpp"
#include "scan/utf8.hpp"
#include "url/host.hpp"
#include "url/percent_encoding.hpp"

namespace url {

namespace {

// The input prepared as the basic URL parser reads it: invalid UTF-8 sequences replaced by
// U+FFFD, leading and trailing C0 controls and spaces removed, then every tab and newline.
// Decoding comes first, so a tab never joins the bytes around it into one sequence.
std::string prepare_input(std::string_view input) {
  std::string prepared;
  prepared.reserve(input.size());
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  const auto* const end = p + input.size();
  while (p != end && *p <= 0x20) ++p;
  const unsigned char* last = end;
  while (last != p && last[-1] <= 0x20) --last;
  while (p != last) {
    if (*p < 0x80) {
      if (*p != '\t' && *p != '\n' && *p != '\r') prepared += static_cast<char>(*p);
      ++p;
      continue;
    }
    const scan::Utf8Sequence sequence = scan::read_utf8_sequence(p, last);
    if (sequence.valid) {
      prepared.append(reinterpret_cast<const char*>(p), sequence.length);
    } else {
      prepared += "\xEF\xBF\xBD";
    }
    p += sequence.length;
  }
  return prepared;
}

bool is_ascii_alpha(int c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(int c) noexcept { return c >= '0' && c <= '9'; }
bool is_single_dot_segment(std::string_view segment) noexcept {
  return segment == "." || scan::equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) noexcept {
  return segment == ".." || scan::equals_ignoring_ascii_case(segment, ".%2e") ||
         scan::equals_ignoring_ascii_case(segment, "%2e.") ||
         scan::equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view text) noexcept {
  return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
         (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) noexcept {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// The path's first segment: "" for "/" and for a path of no segments.
std::string_view first_segment(std::string_view path) noexcept {
  if (path.empty()) return path;
  return path.substr(1, path.find('/', 1) - 1);
}

constexpr int kEof = -1;

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser's state machine, without state override. The input is valid UTF-8 and is
// read a byte at a time: every state treats all bytes of a non-ASCII code point alike (copied
// or percent-encoded one by one), so a multi-byte code point goes through as one would. A
// pointer step back is one byte too, and always lands on an ASCII byte or the start of a code
// point. The path is kept serialized ("/a/b"): each segment is appended once and removed at most
// once, so "../" repeated any number of times stays linear.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, encoding::Encoding query_encoding)
      : input_(prepare_input(input)),
        base_(base),
        query_encoding_(encoding::output_encoding(query_encoding)) {}

  std::optional<Url> run();

 private:
  int at(std::ptrdiff_t i) const noexcept {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)])
               : kEof;
  }
  // Whether the input after the pointer starts with `c`.
  bool remaining_starts_with(char c) const noexcept { return at(pointer_ + 1) == c; }
  bool at_eof() const noexcept {
    return pointer_ >= 0 && static_cast<std::size_t>(pointer_) >= input_.size();
  }
  bool is_slash(int c) const noexcept { return c == '/' || (special_ && c == '\\'); }

  // The input from the pointer on starts with a Windows drive letter followed by its end, '/',
  // '\', '?' or '#'.
  bool starts_with_windows_drive_letter() const noexcept {
    const int third = at(pointer_ + 2);
    return is_ascii_alpha(at(pointer_)) && (at(pointer_ + 1) == ':' || at(pointer_ + 1) == '|') &&
           (third == kEof || third == '/' || third == '\\' || third == '?' || third == '#');
  }

  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }

  void append_segment(std::string_view segment) {
    url_.path += '/';
    url_.path += segment;
  }

  // Removes the last segment, except a file URL's lone normalized drive letter.
  void shorten_path() {
    if (url_.scheme == "file" && url_.path.size() == 3 &&
        is_normalized_windows_drive_letter(std::string_view(url_.path).substr(1))) {
      return;
    }
    if (!url_.path.empty()) url_.path.erase(url_.path.rfind('/'));
  }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  void start_query() {
    url_.query.emplace();
    state_ = State::query;
  }
  void start_fragment() {
    url_.fragment.emplace();
    state_ = State::fragment;
  }

  // Each step returns false when parsing fails.
  bool scheme_start(int c);
  bool scheme(int c);
  bool no_scheme(int c);
  void relative(int c);
  void relative_slash(int c);
  bool authority(int c);
  bool host(int c);
  bool port(int c);
  void file(int c);
  void file_slash(int c);
  bool file_host(int c);
  void path_start(int c);
  void path(int c);
  void opaque_path(int c);
  void query(int c);

  const std::string input_;
  const Url* const base_;
  encoding::Encoding query_encoding_;
  Url url_;
  bool special_ = false;
  State state_ = State::scheme_start;
  std::ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

std::optional<Url> Parser::run() {
  while (true) {
    const int c = at(pointer_);
    bool ok = true;
    switch (state_) {
      case State::scheme_start: ok = scheme_start(c); break;
      case State::scheme: ok = scheme(c); break;
      case State::no_scheme: ok = no_scheme(c); break;
      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;
      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;
      case State::relative: relative(c); break;
      case State::relative_slash: relative_slash(c); break;
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++pointer_;
        } else {
          --pointer_;
        }
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        break;
      case State::authority: ok = authority(c); break;
      case State::host: ok = host(c); break;
      case State::port: ok = port(c); break;
      case State::file: file(c); break;
      case State::file_slash: file_slash(c); break;
      case State::file_host: ok = file_host(c); break;
      case State::path_start: path_start(c); break;
      case State::path: path(c); break;
      case State::opaque_path: opaque_path(c); break;
      case State::query: query(c); break;
      case State::fragment:
        if (c != kEof) {
          const char byte = static_cast<char>(c);
          utf8_percent_encode(std::string_view(&byte, 1), kFragmentSet, *url_.fragment);
        }
        break;
    }
    if (!ok) return std::nullopt;
    if (at_eof()) break;
    ++pointer_;
  }
  return std::move(url_);
}

bool Parser::scheme_start(int c) {
  if (is_ascii_alpha(c)) {
    buffer_ += scan::ascii_lower(static_cast<char>(c));
    state_ = State::scheme;
  } else {
    state_ = State::no_scheme;
    --pointer_;
  }
  return true;
}

bool Parser::scheme(int c) {
  if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
    buffer_ += scan::ascii_lower(static_cast<char>(c));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: start over, reading the input as relative to the base.
    buffer_.clear();
    state_ = State::no_scheme;
    pointer_ = -1;
    return true;
  }
  set_scheme(std::move(buffer_));
  buffer_.clear();
  if (url_.scheme == "file") {
    state_ = State::file;
  } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
    state_ = State::special_relative_or_authority;
  } else if (special_) {
    state_ = State::special_authority_slashes;
  } else if (remaining_starts_with('/')) {
    state_ = State::path_or_authority;
    ++pointer_;
  } else {
    url_.opaque_path = true;
    state_ = State::opaque_path;
  }
  return true;
}

bool Parser::no_scheme(int c) {
  if (base_ == nullptr || (base_->opaque_path && c != '#')) return false;
  if (base_->opaque_path) {
    set_scheme(base_->scheme);
    url_.path = base_->path;
    url_.opaque_path = true;
    url_.query = base_->query;
    start_fragment();
  } else {
    state_ = base_->scheme == "file" ? State::file : State::relative;
    --pointer_;
  }
  return true;
}

void Parser::relative(int c) {
  set_scheme(base_->scheme);
  if (is_slash(c)) {
    state_ = State::relative_slash;
    return;
  }
  copy_authority_from_base();
  url_.path = base_->path;
  url_.query = base_->query;
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    url_.query.reset();
    shorten_path();
    state_ = State::path;
    --pointer_;
  }
}

void Parser::relative_slash(int c) {
  if (special_ && (c == '/' || c == '\\')) {
    state_ = State::special_authority_ignore_slashes;
  } else if (c == '/') {
    state_ = State::authority;
  } else {
    copy_authority_from_base();
    state_ = State::path;
    --pointer_;
  }
}

bool Parser::authority(int c) {
  if (c == '@') {
    // Everything up to the last '@' is user info; an earlier '@' stays in it, encoded.
    std::string& before = password_token_seen_ ? url_.password : url_.username;
    if (at_sign_seen_) before += "%40";
    at_sign_seen_ = true;
    for (const char code_unit : buffer_) {
      if (code_unit == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      utf8_percent_encode(std::string_view(&code_unit, 1), kUserinfoSet,
                          password_token_seen_ ? url_.password : url_.username);
    }
    buffer_.clear();
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    if (at_sign_seen_ && buffer_.empty()) return false;
    // Read the host (and port) again from where they start.
    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::host;
  } else {
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool Parser::host(int c) {
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty()) return false;
    url_.host = parse_host(buffer_, special_ ? HostParsing::special : HostParsing::opaque);
    if (!url_.host) return false;
    buffer_.clear();
    state_ = State::port;
  } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    --pointer_;
    if (special_ && buffer_.empty()) return false;
    url_.host = parse_host(buffer_, special_ ? HostParsing::special : HostParsing::opaque);
    if (!url_.host) return false;
    buffer_.clear();
    state_ = State::path_start;
  } else {
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
  }
  return true;
}

bool Parser::port(int c) {
  if (is_ascii_digit(c)) {
    buffer_ += static_cast<char>(c);
    return true;
  }
  if (c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\')) {
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (const char digit : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(digit - '0');
        if (port > 0xFFFF) return false;
      }
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::path_start;
    --pointer_;
    return true;
  }
  return false;
}

void Parser::file(int c) {
  set_scheme("file");
  url_.host.emplace();
  if (c == '/' || c == '\\') {
    state_ = State::file_slash;
  } else if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      if (!starts_with_windows_drive_letter()) {
        shorten_path();
      } else {
        url_.path.clear();
      }
      state_ = State::path;
      --pointer_;
    }
  } else {
    state_ = State::path;
    --pointer_;
  }
}

void Parser::file_slash(int c) {
  if (c == '/' || c == '\\') {
    state_ = State::file_host;
    return;
  }
  if (base_ != nullptr && base_->scheme == "file") {
    url_.host = base_->host;
    const std::string_view base_drive = first_segment(base_->path);
    if (!starts_with_windows_drive_letter() && is_normalized_windows_drive_letter(base_drive)) {
      append_segment(base_drive);
    }
  }
  state_ = State::path;
  --pointer_;
}

bool Parser::file_host(int c) {
  if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
    buffer_ += static_cast<char>(c);
    return true;
  }
  --pointer_;
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/x": the drive letter is the path's first segment, not a host; the path state
    // reads on with it in the buffer.
    state_ = State::path;
  } else if (buffer_.empty()) {
    url_.host.emplace();
    state_ = State::path_start;
  } else {
    std::optional<std::string> host = parse_host(buffer_, HostParsing::special);
    if (!host) return false;
    if (*host == "localhost") host->clear();
    url_.host = std::move(host);
    buffer_.clear();
    state_ = State::path_start;
  }
  return true;
}

void Parser::path_start(int c) {
  if (special_) {
    state_ = State::path;
    if (c != '/' && c != '\\') --pointer_;
  } else if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c != kEof) {
    state_ = State::path;
    if (c != '/') --pointer_;
  }
}

void Parser::path(int c) {
  if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
    const char byte = static_cast<char>(c);
    utf8_percent_encode(std::string_view(&byte, 1), kPathSet, buffer_);
    return;
  }
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!is_slash(c)) append_segment("");
  } else if (is_single_dot_segment(buffer_)) {
    if (!is_slash(c)) append_segment("");
  } else {
    if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    append_segment(buffer_);
  }
  buffer_.clear();
  if (c == '?') start_query();
  if (c == '#') start_fragment();
}

void Parser::opaque_path(int c) {
  if (c == '?') {
    start_query();
  } else if (c == '#') {
    start_fragment();
  } else if (c == ' ') {
    // A space before the query or fragment is encoded, so that it is not lost as trailing
    // space when the URL is parsed again.
    url_.path += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
  } else if (c != kEof) {
    const char byte = static_cast<char>(c);
    utf8_percent_encode(std::string_view(&byte, 1), kC0ControlSet, url_.path);
  }
}

void Parser::query(int c) {
  if (c != '#' && c != kEof) {
    buffer_ += static_cast<char>(c);
    return;
  }
  // A non-special, ws or wss URL's query is always UTF-8.
  const encoding::Encoding encoding =
      !special_ || url_.scheme == "ws" || url_.scheme == "wss" ? encoding::Encoding::utf_8
                                                               : query_encoding_;
  percent_encode_after_encoding(encoding, buffer_, special_ ? kSpecialQuerySet : kQuerySet,
                                *url_.query);
  buffer_.clear();
  if (c == '#') start_fragment();
}

void append_origin(const Url& url, std::string& out) {
  out += url.scheme;
  out += "://";
  out += *url.host;
  if (url.port) {
    out += ':';
    out += std::to_string(*url.port);
  }
}

}  // namespace

bool is_special_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const noexcept { return is_special_scheme(scheme); }

std::string Url::href(bool exclude_fragment) const {
  std::string output = scheme;
  output += ':';
  if (host) {
    output += "//";
    if (!username.empty() || !password.empty()) {
      output += username;
      if (!password.empty()) {
        output += ':';
        output += password;
      }
      output += '@';
    }
    output += *host;
    if (port) {
      output += ':';
      output += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without a host, a path starting with an empty segment would read back as a host.
    output += "/.";
  }
  output += path;
  if (query) {
    output += '?';
    output += *query;
  }
  if (!exclude_fragment && fragment) {
    output += '#';
    output += *fragment;
  }
  return output;
}

std::string Url::protocol() const { return scheme + ':'; }

std::string Url::host_and_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ':' + std::to_string(*port);
}

std::string Url::hostname() const { return host ? *host : ""; }

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const { return path; }

std::string Url::search() const { return query && !query->empty() ? '?' + *query : ""; }

std::string Url::hash() const { return fragment && !fragment->empty() ? '#' + *fragment : ""; }

std::string Url::origin() const {
  std::string output;
  if (scheme == "blob") {
    // The origin of the URL in the path, when that is an http, https or file URL (and file
    // URLs have an opaque origin).
    const std::optional<Url> inner = parse(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) {
      append_origin(*inner, output);
      return output;
    }
    return "null";
  }
  if (!special() || scheme == "file" || !host) return "null";
  append_origin(*this, output);
  return output;
}

std::optional<Url> parse(std::string_view input, const Url* base,
                         encoding::Encoding query_encoding) {
  return Parser(input, base, query_encoding).run();
}

std::optional<Url> parse(std::string_view input, std::string_view base,
                         encoding::Encoding query_encoding) {
  if (base.empty()) return parse(input, nullptr, query_encoding);
  const std::optional<Url> base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url, query_encoding);
}

}  // namespace url
