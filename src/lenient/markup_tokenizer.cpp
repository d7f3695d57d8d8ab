#include "lenient/markup_tokenizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lenient/named_references.hpp"
#include "scan/byte_scan.hpp"

// Conventions of this file: `pos_` is the first unread byte and `end_` the end of the page
// text. A 0x00 byte ends the text too: `peek_at` reads it (and anything past `end_`) as 0, and
// every scan stops at it, so nothing after the first 0x00 byte is taken into a token. Runs of
// text, names and values are scanned sixteen bytes at a time (`scan::find_any`, `scan_*`); only the
// bytes that need a decision are looked at one by one.

namespace lenient {
namespace {

enum ByteClass : std::uint8_t {
  kNameStart = 1 << 0,       // A-Z a-z _ : and 0x80-0xFF
  kNameByte = 1 << 1,        // name-start bytes, 0-9 . -
  kSpace = 1 << 2,           // space, tab, line feed, carriage return
  kQuotedSpecial = 1 << 3,   // bytes a quoted value cannot copy blindly: quotes, &, space, 0
  kUnquotedSpecial = 1 << 4  // bytes that end an unquoted value, and &
};

constexpr std::array<std::uint8_t, 256> make_byte_classes() {
  std::array<std::uint8_t, 256> classes{};
  auto add = [&](unsigned char byte, std::uint8_t bits) { classes[byte] |= bits; };
  for (int c = 'A'; c <= 'Z'; ++c) add(c, kNameStart | kNameByte);
  for (int c = 'a'; c <= 'z'; ++c) add(c, kNameStart | kNameByte);
  for (int c = 0x80; c <= 0xFF; ++c) add(c, kNameStart | kNameByte);
  add('_', kNameStart | kNameByte);
  add(':', kNameStart | kNameByte);
  for (int c = '0'; c <= '9'; ++c) add(c, kNameByte);
  add('.', kNameByte);
  add('-', kNameByte);
  for (unsigned char c : {' ', '\t', '\n', '\r'}) add(c, kSpace | kQuotedSpecial);
  for (unsigned char c : {'"', '\'', '&', '\0'}) add(c, kQuotedSpecial);
  for (unsigned char c : {'\0', '\t', '\n', '\f', ' ', '"', '\'', '<', '=', '>', '`', '&'}) {
    add(c, kUnquotedSpecial);
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> kByteClasses = make_byte_classes();

inline bool has_class(char byte, std::uint8_t bits) noexcept {
  return (kByteClasses[static_cast<unsigned char>(byte)] & bits) != 0;
}

// The end of the run of name bytes at `from`.
inline const char* scan_name_bytes(const char* from, const char* end) noexcept {
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    // Signed compares: bytes from 0x80 up are negative, and all of them are name bytes.
    const __m128i high = _mm_cmplt_epi8(block, _mm_setzero_si128());
    const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                          _mm_cmplt_epi8(folded, _mm_set1_epi8('z' + 1)));
    // "-", ".", the digits and ":" are 0x2D to 0x3A, less the "/" at 0x2F.
    const __m128i middle = _mm_andnot_si128(
        _mm_cmpeq_epi8(block, _mm_set1_epi8('/')),
        _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('-' - 1)),
                      _mm_cmplt_epi8(block, _mm_set1_epi8(':' + 1))));
    const __m128i underscore = _mm_cmpeq_epi8(block, _mm_set1_epi8('_'));
    const __m128i name_bytes =
        _mm_or_si128(_mm_or_si128(high, letters), _mm_or_si128(middle, underscore));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(name_bytes)) & 0xFFFF;
    if (others != 0) return from + __builtin_ctz(others);
    from += 16;
  }
#endif
  while (from < end && has_class(*from, kNameByte)) ++from;
  return from;
}

// The first byte in [from, end) that ends the view of a quoted value: the closing quote, "&",
// tab, line feed, carriage return, 0x00, or a space right after a space (`from` follows the
// opening quote, so no space precedes it). Returns `end` when there is none.
template <char Quote>
inline const char* scan_quoted_value(const char* from, const char* end) noexcept {
  unsigned previous_space = 0;
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(Quote)),
                     _mm_cmpeq_epi8(block, _mm_set1_epi8('&'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')),
                                  _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))),
                     _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\r')),
                                  _mm_cmpeq_epi8(block, _mm_setzero_si128()))));
    const auto spaces =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(' '))));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops)) |
                          (spaces & ((spaces << 1) | previous_space));
    if (mask != 0) return from + __builtin_ctz(mask);
    previous_space = (spaces >> 15) & 1;
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const char byte = *from;
    if (byte == Quote || byte == '&' || byte == '\t' || byte == '\n' || byte == '\r' ||
        byte == '\0') {
      return from;
    }
    const unsigned space = byte == ' ';
    if (space & previous_space) return from;
    previous_space = space;
  }
  return end;
}

// The end of the run of white space (space, tab, line feed, carriage return) at `from`; sets
// `first_cr` to the first carriage return in it, if any.
inline const char* scan_white_space(const char* from, const char* end,
                                    const char*& first_cr) noexcept {
  first_cr = nullptr;
#if defined(__SSE2__)
  while (end - from >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i cr = _mm_cmpeq_epi8(block, _mm_set1_epi8('\r'));
    const __m128i spaces = _mm_or_si128(
        _mm_or_si128(cr, _mm_cmpeq_epi8(block, _mm_set1_epi8(' '))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\t')),
                     _mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
    const unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(spaces)) & 0xFFFF;
    const unsigned run = others == 0 ? 0xFFFF : (1u << __builtin_ctz(others)) - 1;
    const unsigned crs = static_cast<unsigned>(_mm_movemask_epi8(cr)) & run;
    if (crs != 0 && first_cr == nullptr) first_cr = from + __builtin_ctz(crs);
    if (others != 0) return from + __builtin_ctz(others);
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    const char byte = *from;
    if (byte == '\r') {
      if (first_cr == nullptr) first_cr = from;
    } else if (byte != ' ' && byte != '\t' && byte != '\n') {
      return from;
    }
  }
  return end;
}

// Every single byte from 0x00 to 0x7F, so that a reference to an ASCII code point needs no
// buffer.
constexpr std::array<char, 128> make_ascii_bytes() {
  std::array<char, 128> bytes{};
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<char>(i);
  return bytes;
}
constexpr std::array<char, 128> kAsciiBytes = make_ascii_bytes();

// Code points above this are clamped to it: the largest value the six-byte form can write.
constexpr std::uint32_t kMaxCodePoint = 0x7FFFFFFF;

// Writes `code_point` (at most kMaxCodePoint) in the original UTF-8 scheme of up to six bytes;
// returns the byte count.
std::size_t encode_utf8(std::uint32_t code_point, char* out) noexcept {
  auto byte = [](std::uint32_t value) { return static_cast<char>(value); };
  if (code_point < 0x80) {
    out[0] = byte(code_point);
    return 1;
  }
  std::size_t length;
  std::uint32_t lead;
  if (code_point < 0x800) {
    length = 2, lead = 0xC0;
  } else if (code_point < 0x10000) {
    length = 3, lead = 0xE0;
  } else if (code_point < 0x200000) {
    length = 4, lead = 0xF0;
  } else if (code_point < 0x4000000) {
    length = 5, lead = 0xF8;
  } else {
    length = 6, lead = 0xFC;
  }
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = byte(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  out[0] = byte(lead | code_point);
  return length;
}

inline int hex_digit_value(char byte) noexcept {
  if (byte >= '0' && byte <= '9') return byte - '0';
  if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
  if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
  return -1;
}

// The five references that are decoded wherever they stand.
struct FixedReference {
  std::string_view spelling;  // after the "&", with the ";"
  std::string_view text;
};
constexpr FixedReference kFixedReferences[] = {
    {"lt;", "<"}, {"gt;", ">"}, {"amp;", "&"}, {"apos;", "'"}, {"quot;", "\""},
};

}  // namespace

MarkupTokenizer::MarkupTokenizer(std::string_view page) noexcept
    : begin_(page.data()), pos_(page.data()), end_(page.data() + page.size()) {
  if (page.size() >= 3 && page.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ += 3;
}

void MarkupTokenizer::advance() {
  token_.name = {};
  token_.text = {};
  token_.text_is_transient = false;
  switch (state_) {
    case State::normal:
      read_normal();
      return;
    case State::in_tag:
      read_in_tag();
      return;
    case State::end_tag_pending:
      token_.kind = TokenKind::end_tag;
      token_.name = open_tag_;
      state_ = State::normal;
      return;
    case State::error_pending:
      token_.kind = TokenKind::error;
      state_ = State::normal;
      return;
  }
}

namespace {

inline char peek_at(const char* at, const char* end) noexcept { return at < end ? *at : '\0'; }

inline bool follows(const char* at, const char* end, std::string_view bytes) noexcept {
  return static_cast<std::size_t>(end - at) >= bytes.size() &&
         std::memcmp(at, bytes.data(), bytes.size()) == 0;
}

}  // namespace

void MarkupTokenizer::read_normal() {
  const char byte = peek_at(pos_, end_);
  if (byte == '\0') {
    token_.kind = TokenKind::end_of_input;
    return;
  }
  if (has_class(byte, kSpace)) return read_white_space();
  if (byte == '&') return read_reference_in_content();
  if (byte != '<') return read_character_data();
  switch (peek_at(pos_ + 1, end_)) {
    case '/':
      return read_end_tag();
    case '?':
      return read_processing_instruction();
    case '!':
      if (follows(pos_, end_, "<![CDATA[")) return read_cdata_section();
      if (follows(pos_, end_, "<!--")) return read_comment();
      return read_declaration();
    default:
      return read_tag();
  }
}

void MarkupTokenizer::set_text(const char* from, const char* to) noexcept {
  token_.text = std::string_view(from, static_cast<std::size_t>(to - from));
  token_.text_is_transient = false;
}

void MarkupTokenizer::set_buffer_text() noexcept {
  token_.text = buffer_;
  token_.text_is_transient = true;
}

std::string_view MarkupTokenizer::read_name() noexcept {
  const char* start = pos_;
  if (pos_ == end_ || !has_class(*pos_, kNameStart)) return {};
  pos_ = scan_name_bytes(pos_ + 1, end_);
  return std::string_view(start, static_cast<std::size_t>(pos_ - start));
}

bool MarkupTokenizer::skip_white_space() noexcept {
  const char* start = pos_;
  while (pos_ < end_ && has_class(*pos_, kSpace)) ++pos_;
  return pos_ != start;
}

// Copies [from, first_cr) and then the bytes up to `stop` into the buffer, each CR LF pair and
// each lone CR written as one LF; leaves `pos_` at `stop`.
void MarkupTokenizer::normalise_up_to(const char* from, const char* first_cr, const char* stop) {
  buffer_.assign(from, first_cr);
  const char* at = first_cr;
  while (at < stop) {
    const char* cr = static_cast<const char*>(std::memchr(at, '\r', stop - at));
    if (cr == nullptr) {
      buffer_.append(at, stop);
      break;
    }
    buffer_.append(at, cr);
    buffer_ += '\n';
    at = cr + 1;
    if (at < stop && *at == '\n') ++at;
  }
  pos_ = stop;
}

void MarkupTokenizer::read_white_space() {
  token_.kind = TokenKind::white_space;
  const char* start = pos_;
  const char* first_cr;
  const char* stop = scan_white_space(pos_, end_, first_cr);
  if (first_cr == nullptr) {
    pos_ = stop;
    set_text(start, stop);
    return;
  }
  normalise_up_to(start, first_cr, stop);
  set_buffer_text();
}

void MarkupTokenizer::read_character_data() {
  token_.kind = TokenKind::character_data;
  const char* start = pos_;
  const char* stop = scan::find_any<'<', '&', '\0', '\r'>(pos_, end_);
  if (stop == end_ || *stop != '\r') {
    pos_ = stop;
    set_text(start, stop);
    return;
  }
  const char* first_cr = stop;
  do stop = scan::find_any<'<', '&', '\0', '\r'>(stop + 1, end_);
  while (stop < end_ && *stop == '\r');
  normalise_up_to(start, first_cr, stop);
  set_buffer_text();
}

namespace {

// Reads the digits of a numeric reference; `at` is just after "&#". Returns the code point,
// clamped to kMaxCodePoint however many digits there are, and leaves `at` after the digits and
// the ";" that may follow them. No digit gives 0. "&#x" starts the hexadecimal form, and the x
// is consumed even when no digit follows.
std::uint32_t read_numeric_reference(const char*& at, const char* end) noexcept {
  std::uint64_t value = 0;
  auto add_digit = [&](std::uint64_t base, int digit) {
    value = std::min<std::uint64_t>(value * base + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{kMaxCodePoint} + 1);
  };
  if (peek_at(at, end) == 'x') {
    ++at;
    for (int digit; at < end && (digit = hex_digit_value(*at)) >= 0; ++at) add_digit(16, digit);
  } else {
    for (; at < end && *at >= '0' && *at <= '9'; ++at) add_digit(10, *at - '0');
  }
  if (peek_at(at, end) == ';') ++at;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, kMaxCodePoint));
}

// The fixed reference spelled at `at` (just after "&"), or nullptr.
const FixedReference* find_fixed_reference(const char* at, const char* end) noexcept {
  const FixedReference* candidate;
  switch (peek_at(at, end)) {
    case 'l': candidate = &kFixedReferences[0]; break;
    case 'g': candidate = &kFixedReferences[1]; break;
    case 'a':
      candidate = &kFixedReferences[peek_at(at + 1, end) == 'm' ? 2 : 3];
      break;
    case 'q': candidate = &kFixedReferences[4]; break;
    default: return nullptr;
  }
  return follows(at, end, candidate->spelling) ? candidate : nullptr;
}

}  // namespace

void MarkupTokenizer::read_reference_in_content() {
  token_.kind = TokenKind::character_data;
  const char* ampersand = pos_;
  if (peek_at(pos_ + 1, end_) == '#') {
    pos_ += 2;
    const std::uint32_t code_point = read_numeric_reference(pos_, end_);
    if (code_point < 0x80) {
      token_.text = std::string_view(&kAsciiBytes[code_point], 1);
    } else {
      token_.text = std::string_view(reference_bytes_, encode_utf8(code_point, reference_bytes_));
      token_.text_is_transient = true;
    }
    return;
  }
  if (const FixedReference* fixed = find_fixed_reference(pos_ + 1, end_)) {
    pos_ += 1 + fixed->spelling.size();
    token_.text = fixed->text;
    return;
  }
  ++pos_;
  const std::string_view name = read_name();
  if (name.empty()) {
    set_text(ampersand, pos_);  // the "&" alone
    fail();
    return;
  }
  if (peek_at(pos_, end_) == ';') {
    ++pos_;
    token_.kind = TokenKind::named_reference;
    token_.name = name;
    return;
  }
  set_text(ampersand, pos_);  // "&" and the name, never decoded without ";"
}

void MarkupTokenizer::append_reference_to_value() {
  const char* ampersand = pos_;
  if (peek_at(pos_ + 1, end_) == '#') {
    pos_ += 2;
    char bytes[8];
    buffer_.append(bytes, encode_utf8(read_numeric_reference(pos_, end_), bytes));
    return;
  }
  if (const FixedReference* fixed = find_fixed_reference(pos_ + 1, end_)) {
    pos_ += 1 + fixed->spelling.size();
    buffer_ += fixed->text;
    return;
  }
  ++pos_;
  const std::string_view name = read_name();
  if (name.empty()) {
    buffer_ += '&';
    fail();
    return;
  }
  if (peek_at(pos_, end_) == ';') {
    ++pos_;
    buffer_ += find_named_reference(name);  // a name the table lacks writes nothing
    return;
  }
  buffer_.append(ampersand, pos_);
}

void MarkupTokenizer::read_end_tag() {
  token_.kind = TokenKind::end_tag;
  pos_ += 2;
  token_.name = read_name();
  if (token_.name.empty()) fail();
  skip_white_space();
  if (peek_at(pos_, end_) == '>') {
    ++pos_;
  } else {
    fail();
  }
}

void MarkupTokenizer::read_processing_instruction() {
  token_.kind = TokenKind::processing_instruction;
  pos_ += 2;
  token_.name = read_name();
  if (token_.name.empty()) fail();
  const char* start = pos_;
  for (;;) {
    const char* at = scan::find_any<'?', '\0'>(pos_, end_);
    if (at == end_ || *at == '\0') {
      pos_ = at;
      set_text(start, at);
      fail();
      return;
    }
    if (peek_at(at + 1, end_) == '>') {
      set_text(start, at);
      pos_ = at + 2;
      return;
    }
    pos_ = at + 1;
  }
}

namespace {

// Comment bodies and CDATA content: the bytes up to `terminator` (three bytes, the first one
// `First`), which is consumed, with line breaks normalised. Reaching the end of the text first
// keeps what was read and sets `unterminated`.
template <char First>
void read_terminated(const char*& pos, const char* end, std::string_view terminator,
                            std::string& buffer, Token& token, bool& unterminated) {
  const char* start = pos;
  const char* copied = nullptr;  // set once a CR made the text differ from the page
  for (;;) {
    const char* at = scan::find_any<First, '\r', '\0'>(pos, end);
    if (at == end || *at == '\0' || *at == '\r') {
      if (at != end && *at == '\r') {
        if (copied == nullptr) {
          buffer.assign(start, at);
        } else {
          buffer.append(copied, at);
        }
        buffer += '\n';
        pos = at + 1;
        if (pos < end && *pos == '\n') ++pos;
        copied = pos;
        continue;
      }
      pos = at;
      unterminated = true;
    } else if (!follows(at, end, terminator)) {
      pos = at + 1;
      continue;
    } else {
      pos = at + terminator.size();
    }
    if (copied == nullptr) {
      token.text = std::string_view(start, static_cast<std::size_t>(at - start));
    } else {
      buffer.append(copied, at);
      token.text = buffer;
      token.text_is_transient = true;
    }
    return;
  }
}

}  // namespace

void MarkupTokenizer::read_cdata_section() {
  token_.kind = TokenKind::cdata_section;
  pos_ += 9;
  bool unterminated = false;
  read_terminated<']'>(pos_, end_, "]]>", buffer_, token_, unterminated);
  if (unterminated) fail();
}

void MarkupTokenizer::read_comment() {
  token_.kind = TokenKind::comment;
  pos_ += 4;
  bool unterminated = false;
  read_terminated<'-'>(pos_, end_, "-->", buffer_, token_, unterminated);
  if (unterminated) fail();
}

void MarkupTokenizer::read_declaration() {
  token_.kind = TokenKind::declaration;
  pos_ += 2;
  const char* start = pos_;
  std::size_t depth = 0;
  for (;;) {
    const char* at = scan::find_any<'<', '>', '\0'>(pos_, end_);
    if (at == end_ || *at == '\0') {
      pos_ = at;
      set_text(start, at);
      fail();
      return;
    }
    pos_ = at + 1;
    if (*at == '<') {
      ++depth;
    } else if (depth > 0) {
      --depth;
    } else {
      set_text(start, at);
      return;
    }
  }
}

void MarkupTokenizer::read_tag() {
  const char* less_than = pos_;
  ++pos_;
  const std::string_view name = read_name();
  if (name.empty()) {
    token_.kind = TokenKind::character_data;
    set_text(less_than, pos_);
    fail();
    return;
  }
  token_.name = name;
  skip_white_space();
  const char next = peek_at(pos_, end_);
  if (has_class(next, kNameStart)) {
    token_.kind = TokenKind::start_tag_with_attributes;
    open_tag_ = name;
    state_ = State::in_tag;
    return;
  }
  token_.kind = TokenKind::start_tag;
  if (next == '/') {
    ++pos_;
    if (peek_at(pos_, end_) == '>') {
      ++pos_;
      open_tag_ = name;
      state_ = State::end_tag_pending;
    } else {
      fail();
    }
  } else if (next == '>') {
    ++pos_;
  } else {
    fail();
  }
}

void MarkupTokenizer::read_in_tag() {
  const char byte = peek_at(pos_, end_);
  if (byte == '>') {
    ++pos_;
    token_.kind = TokenKind::tag_end;
    state_ = State::normal;
    return;
  }
  if (byte == '/') {
    ++pos_;
    if (peek_at(pos_, end_) == '>') {
      ++pos_;
      token_.kind = TokenKind::tag_end;
      state_ = State::end_tag_pending;
      return;
    }
    // A stray "/" inside a tag: the error token comes at once, and the rest of the tag is read
    // as content.
    token_.kind = TokenKind::error;
    state_ = State::normal;
    return;
  }
  read_attribute();
}

void MarkupTokenizer::read_attribute() {
  token_.kind = TokenKind::attribute;
  token_.name = read_name();
  if (token_.name.empty()) {
    fail();
    return;
  }
  const bool spaced = skip_white_space();
  const char next = peek_at(pos_, end_);
  if (next != '=') {
    if (next != '>' && !spaced) fail();  // e.g. a name directly before "/>"
    return;
  }
  ++pos_;
  skip_white_space();
  const char quote = peek_at(pos_, end_);
  if (quote == '"' || quote == '\'') {
    read_quoted_value(quote);
  } else {
    read_unquoted_value();
  }
  skip_white_space();
}

// White space runs collapse to one pending space, written before the next byte or reference
// that goes into the value and dropped at the closing quote. While the value holds no reference
// and no white space but single spaces, it is the page bytes less a trailing space, so it stays
// a view of the page; the first byte that breaks this hands over to the copying loop.
void MarkupTokenizer::read_quoted_value(char quote) {
  ++pos_;
  const char* start = pos_;
  const char* at = quote == '"' ? scan_quoted_value<'"'>(start, end_)
                                : scan_quoted_value<'\''>(start, end_);
  const char byte = peek_at(at, end_);
  const bool trailing_space = at > start && at[-1] == ' ';
  if (byte == quote || byte == '\0') {
    set_text(start, at - trailing_space);
    pos_ = at;
    if (byte == quote) {
      ++pos_;
    } else {
      fail();
    }
    return;
  }
  buffer_.assign(start, at - trailing_space);
  pos_ = at;
  bool pending_space = trailing_space;
  for (;;) {
    const char* run = pos_;
    while (pos_ < end_ && !has_class(*pos_, kQuotedSpecial)) ++pos_;
    if (pos_ != run) {
      if (pending_space) buffer_ += ' ';
      pending_space = false;
      buffer_.append(run, pos_);
    }
    const char byte = peek_at(pos_, end_);
    if (byte == quote) {
      ++pos_;
      break;
    }
    if (byte == '\0') {
      fail();
      break;
    }
    if (has_class(byte, kSpace)) {
      pending_space = true;
      ++pos_;
      continue;
    }
    if (pending_space) buffer_ += ' ';
    pending_space = false;
    if (byte == '&') {
      append_reference_to_value();
    } else {
      buffer_ += byte;  // the other quote byte
      ++pos_;
    }
  }
  set_buffer_text();
}

// Runs up to white space (but not CR, which is copied), a quote, "<", "=", ">", a backquote or
// the end; "/" belongs to the value.
void MarkupTokenizer::read_unquoted_value() {
  const char* start = pos_;
  while (pos_ < end_ && !has_class(*pos_, kUnquotedSpecial)) ++pos_;
  if (peek_at(pos_, end_) != '&') {
    if (pos_ == start) fail();
    set_text(start, pos_);
    return;
  }
  buffer_.assign(start, pos_);
  while (peek_at(pos_, end_) == '&') {
    append_reference_to_value();
    const char* run = pos_;
    while (pos_ < end_ && !has_class(*pos_, kUnquotedSpecial)) ++pos_;
    buffer_.append(run, pos_);
  }
  set_buffer_text();
}

}  // namespace lenient
