#include "html/tokenizer.hpp"

#include <array>
#include <cstring>

#include "html/named_references.hpp"
#include "scan/byte_scan.hpp"

namespace html {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
// Up to this many attributes a tag checks duplicates by comparing names; beyond, by hash set.
constexpr std::size_t kLinearAttributes = 8;

inline bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\f'; }
inline bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline bool is_alpha(char c) noexcept { return is_upper(c) || (c >= 'a' && c <= 'z'); }
inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_alnum(char c) noexcept { return is_alpha(c) || is_digit(c); }
inline char lower(char c) noexcept { return is_upper(c) ? static_cast<char>(c + 0x20) : c; }

inline int hex_value(char c) noexcept {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the input at p starts with `word` (lower case), ASCII case ignored.
bool starts_with_folded(const char* p, const char* end, std::string_view word) noexcept {
  if (static_cast<std::size_t>(end - p) < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(p[i]) != word[i]) return false;
  }
  return true;
}

// The code points that numeric references to 0x80-0x9F stand for (0: kept as it is).
constexpr std::array<std::uint16_t, 32> kC1Replacements = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// UTF-8 of a code point up to 0x10FFFF (surrogates excluded by the caller); returns the length.
std::size_t encode(std::uint32_t code, char* out) noexcept {
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (code >> 18));
  out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

std::uint32_t name_hash(std::string_view name) noexcept {
  std::uint32_t hash = 2166136261u;
  for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

Tokenizer::Tokenizer(std::string_view input)
    : begin_(input.data()), pos_(input.data()), end_(input.data() + input.size()) {}

void Tokenizer::take_copied(Piece& piece, std::string& buffer, const char* from,
                            const char* to) {
  if (from == to) return;
  const auto length = static_cast<std::size_t>(to - from);
  if (!piece.copied) {
    piece.offset = buffer.size();
    buffer.append(piece.view, piece.size);
    piece.copied = true;
  }
  buffer.append(from, length);
  piece.size += length;
}

void Tokenizer::put(Piece& piece, std::string& buffer, std::string_view bytes) {
  if (!piece.copied) {
    piece.offset = buffer.size();
    buffer.append(piece.view, piece.size);
    piece.copied = true;
  }
  buffer.append(bytes);
  piece.size += bytes.size();
}

void Tokenizer::append_lowered(Piece& piece, const char* from, const char* to) {
  while (from < to) {
    const char* run = from;
    while (from < to && !is_upper(*from)) ++from;
    take(piece, buffer_, run, from);
    if (from == to) break;
    const char lowered = lower(*from++);
    put(piece, buffer_, {&lowered, 1});
  }
}

const Token& Tokenizer::next() {
  if (held_) {
    held_ = false;
    return token_;
  }
  text_ = Piece{};
  text_buffer_.clear();
  if (eof_emitted_) {
    token_ = Token{};
    return token_;
  }
  const bool complete = run();
  if (text_.size != 0) {
    text_token_.kind = TokenKind::characters;
    text_token_.data = resolve(text_, text_buffer_);
    held_ = complete;
    return text_token_;
  }
  return token_;
}

void Tokenizer::start_tag_token(TokenKind kind) {
  token_.kind = kind;
  token_.self_closing = false;
  name_ = Piece{};
  pending_.clear();
  hashed_ = false;
}

void Tokenizer::start_comment() {
  token_.kind = TokenKind::comment;
  data_ = Piece{};
}

void Tokenizer::start_doctype() {
  token_.kind = TokenKind::doctype;
  token_.has_name = token_.has_public_id = token_.has_system_id = token_.force_quirks = false;
  name_ = public_id_ = system_id_ = Piece{};
}

void Tokenizer::start_attribute() { pending_.push_back(PendingAttribute{}); }

void Tokenizer::finish_attribute_name() {
  PendingAttribute& current = pending_.back();
  const std::string_view name = resolve(current.name, buffer_);
  const std::size_t index = pending_.size() - 1;
  if (index < kLinearAttributes) {
    for (std::size_t i = 0; i < index; ++i) {
      const Piece& earlier = pending_[i].name;
      if (earlier.size == name.size() && !pending_[i].dropped &&
          resolve(earlier, buffer_) == name) {
        current.dropped = true;
        return;
      }
    }
    return;
  }
  const std::uint32_t hash = name_hash(name);
  if (!hashed_ || 2 * (hashed_count_ + 1) > name_slots_.size()) {
    // (Re)build the set from the attributes kept so far, at a load of at most a quarter.
    std::size_t slots = 4 * kLinearAttributes;
    while (slots < 4 * (hashed_count_ + 1)) slots *= 2;
    name_slots_.assign(slots, 0);
    hashed_ = true;
    hashed_count_ = 0;
    for (std::size_t i = 0; i < index; ++i) {
      if (!pending_[i].dropped) insert_name(name_hash(resolve(pending_[i].name, buffer_)), i);
    }
  }
  // Each slot holds the name's hash in its high half and the attribute's index + 1 in its low.
  const std::size_t mask = name_slots_.size() - 1;
  for (std::size_t slot = hash & mask; name_slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::uint64_t entry = name_slots_[slot];
    if (static_cast<std::uint32_t>(entry >> 32) == hash &&
        resolve(pending_[static_cast<std::uint32_t>(entry) - 1].name, buffer_) == name) {
      current.dropped = true;
      return;
    }
  }
  insert_name(hash, index);
}

void Tokenizer::insert_name(std::uint32_t hash, std::size_t index) {
  const std::size_t mask = name_slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (name_slots_[slot] != 0) slot = (slot + 1) & mask;
  name_slots_[slot] = std::uint64_t{hash} << 32 | static_cast<std::uint32_t>(index + 1);
  ++hashed_count_;
}

bool Tokenizer::appropriate_end_tag() const noexcept {
  const std::string_view name = resolve(name_, buffer_);
  if (last_start_id_ != TagId::unknown) return name == tag_name(last_start_id_);
  return !last_start_tag_.empty() && name == last_start_tag_;
}

void Tokenizer::emit_tag() {
  token_.name = resolve(name_, buffer_);
  token_.tag = tag_id(token_.name);
  attributes_.clear();
  if (token_.kind == TokenKind::start_tag) {
    for (const PendingAttribute& attribute : pending_) {
      if (attribute.dropped) continue;
      attributes_.push_back({resolve(attribute.name, buffer_), resolve(attribute.value, buffer_)});
    }
    last_start_id_ = token_.tag;
    if (token_.tag == TagId::unknown) last_start_tag_.assign(token_.name);
  } else {
    token_.self_closing = false;
  }
  token_.attributes = attributes_;
}

void Tokenizer::emit_comment() { token_.data = resolve(data_, buffer_); }

void Tokenizer::emit_doctype() {
  token_.name = resolve(name_, buffer_);
  token_.public_id = resolve(public_id_, buffer_);
  token_.system_id = resolve(system_id_, buffer_);
}

void Tokenizer::emit_end_of_file() {
  token_ = Token{};
  eof_emitted_ = true;
}

void Tokenizer::character_reference(bool in_attribute) {
  const char* const ampersand = pos_ - 1;
  auto flush_input = [&](const char* to) {
    if (in_attribute) {
      take(pending_.back().value, buffer_, ampersand, to);
    } else {
      emit_text(ampersand, to);
    }
    pos_ = to;
  };
  auto flush_text = [&](std::string_view text, const char* to) {
    if (in_attribute) {
      put(pending_.back().value, buffer_, text);
    } else {
      emit_text(text);
    }
    pos_ = to;
  };
  if (pos_ == end_) return flush_input(pos_);
  if (is_alnum(*pos_)) {
    const NamedReferenceMatch match =
        match_named_reference({pos_, static_cast<std::size_t>(end_ - pos_)});
    // No match: the "&" stays text, and what follows is read in the return state as usual
    // (which is what the ambiguous ampersand state amounts to).
    if (match.length == 0) return flush_input(pos_);
    const char* const after = pos_ + match.length;
    if (in_attribute && !match.ends_with_semicolon() && after < end_ &&
        (*after == '=' || is_alnum(*after))) {
      return flush_input(after);
    }
    return flush_text(match.text, after);
  }
  if (*pos_ != '#') return flush_input(pos_);
  const char* p = pos_ + 1;
  const bool hex = p < end_ && (*p == 'x' || *p == 'X');
  if (hex) ++p;
  const char* const digits = p;
  std::uint32_t code = 0;
  for (; p < end_; ++p) {
    const int digit = hex ? hex_value(*p) : (is_digit(*p) ? *p - '0' : -1);
    if (digit < 0) break;
    // Saturates above the last code point, however long the digit run.
    code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (p == digits) return flush_input(digits);
  if (p < end_ && *p == ';') ++p;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    code = 0xFFFD;
  } else if (code >= 0x80 && code <= 0x9F && kC1Replacements[code - 0x80] != 0) {
    code = kC1Replacements[code - 0x80];
  }
  char bytes[4];
  const std::size_t length = encode(code, bytes);
  flush_text({bytes, length}, p);
}

// The common transitions of tags jump straight to the next state's code (the labels below each
// case) rather than through the switch.
bool Tokenizer::run() {
  buffer_.clear();
  for (;;) {
    switch (state_) {
      case State::data:
      {
        const char* const stop = scan::find_any<'<', '&', '\0'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '<') {
          tag_start_ = pos_ - 1;
          state_ = State::tag_open;
          goto tag_open;
        } else if (c == '&') {
          character_reference(false);
        } else {
          emit_text(pos_ - 1, pos_);
        }
        break;
      }
      case State::rcdata: {
        const char* const stop = scan::find_any<'<', '&', '\0'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '<') {
          tag_start_ = pos_ - 1;
          state_ = State::rcdata_less_than_sign;
        } else if (c == '&') {
          character_reference(false);
        } else {
          emit_text(kReplacement);
        }
        break;
      }
      case State::rawtext:
      case State::script_data: {
        const char* const stop = scan::find_any<'<', '\0'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '<') {
          tag_start_ = pos_ - 1;
          state_ = state_ == State::rawtext ? State::rawtext_less_than_sign
                                            : State::script_data_less_than_sign;
        } else {
          emit_text(kReplacement);
        }
        break;
      }
      case State::plaintext: {
        const char* const stop = scan::find_any<'\0'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        ++pos_;
        emit_text(kReplacement);
        break;
      }
      case State::tag_open:
      tag_open: {
        if (pos_ == end_) {
          emit_text(tag_start_, pos_);
          state_ = State::data;
          break;
        }
        const char c = *pos_;
        if (c == '!') {
          ++pos_;
          state_ = State::markup_declaration_open;
          // The tree builder sees the text before a comment or CDATA section is read, so that
          // CDATA sections follow the current node of after that text.
          if (text_.size != 0) return false;
        } else if (c == '/') {
          ++pos_;
          state_ = State::end_tag_open;
          goto end_tag_open;
        } else if (is_alpha(c)) {
          start_tag_token(TokenKind::start_tag);
          token_.start = static_cast<std::size_t>(pos_ - begin_) - 1;
          state_ = State::tag_name;
          goto tag_name;
        } else if (c == '?') {
          start_comment();
          state_ = State::bogus_comment;
        } else {
          emit_text(tag_start_, pos_);
          state_ = State::data;
        }
        break;
      }
      case State::end_tag_open:
      end_tag_open: {
        if (pos_ == end_) {
          emit_text(tag_start_, pos_);
          state_ = State::data;
          break;
        }
        const char c = *pos_;
        if (is_alpha(c)) {
          start_tag_token(TokenKind::end_tag);
          state_ = State::tag_name;
          goto tag_name;
        } else if (c == '>') {
          ++pos_;
          state_ = State::data;
        } else {
          start_comment();
          state_ = State::bogus_comment;
        }
        break;
      }
      case State::tag_name:
      tag_name: {
        const char* const stop = scan::find_name_stop<'/', '>'>(pos_, end_);
        take(name_, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (is_space(c)) {
          state_ = State::before_attribute_name;
          goto before_attribute_name;
        } else if (c == '/') {
          state_ = State::self_closing_start_tag;
        } else if (c == '>') {
          state_ = State::data;
          emit_tag();
          return true;
        } else if (is_upper(c)) {
          const char lowered = lower(c);
          put(name_, buffer_, {&lowered, 1});
        } else if (c == '\0') {
          put(name_, buffer_, kReplacement);
        } else {
          take(name_, buffer_, pos_ - 1, pos_);
        }
        break;
      }
      case State::rcdata_less_than_sign:
      case State::rawtext_less_than_sign:
      case State::script_data_less_than_sign: {
        const State text_state = state_ == State::rcdata_less_than_sign    ? State::rcdata
                                 : state_ == State::rawtext_less_than_sign ? State::rawtext
                                                                           : State::script_data;
        if (pos_ < end_ && *pos_ == '/') {
          ++pos_;
          state_ = text_state == State::rcdata    ? State::rcdata_end_tag_open
                   : text_state == State::rawtext ? State::rawtext_end_tag_open
                                                  : State::script_data_end_tag_open;
        } else if (text_state == State::script_data && pos_ < end_ && *pos_ == '!') {
          ++pos_;
          emit_text(tag_start_, pos_);
          state_ = State::script_data_escape_start;
        } else {
          emit_text(tag_start_, tag_start_ + 1);
          state_ = text_state;
        }
        break;
      }
      case State::rcdata_end_tag_open:
      case State::rawtext_end_tag_open:
      case State::script_data_end_tag_open:
      case State::script_data_escaped_end_tag_open: {
        const State text_state = state_ == State::rcdata_end_tag_open    ? State::rcdata
                                 : state_ == State::rawtext_end_tag_open ? State::rawtext
                                 : state_ == State::script_data_end_tag_open
                                     ? State::script_data
                                     : State::script_data_escaped;
        if (pos_ < end_ && is_alpha(*pos_)) {
          start_tag_token(TokenKind::end_tag);
          state_ = text_state == State::rcdata    ? State::rcdata_end_tag_name
                   : text_state == State::rawtext ? State::rawtext_end_tag_name
                   : text_state == State::script_data
                       ? State::script_data_end_tag_name
                       : State::script_data_escaped_end_tag_name;
        } else {
          emit_text(tag_start_, pos_);
          state_ = text_state;
        }
        break;
      }
      case State::rcdata_end_tag_name:
      case State::rawtext_end_tag_name:
      case State::script_data_end_tag_name:
      case State::script_data_escaped_end_tag_name: {
        const State text_state = state_ == State::rcdata_end_tag_name    ? State::rcdata
                                 : state_ == State::rawtext_end_tag_name ? State::rawtext
                                 : state_ == State::script_data_end_tag_name
                                     ? State::script_data
                                     : State::script_data_escaped;
        const char* stop = pos_;
        while (stop < end_ && is_alpha(*stop)) ++stop;
        append_lowered(name_, pos_, stop);
        pos_ = stop;
        if (pos_ < end_ && appropriate_end_tag()) {
          const char c = *pos_;
          if (is_space(c)) {
            ++pos_;
            state_ = State::before_attribute_name;
            break;
          }
          if (c == '/') {
            ++pos_;
            state_ = State::self_closing_start_tag;
            break;
          }
          if (c == '>') {
            ++pos_;
            state_ = State::data;
            emit_tag();
            return true;
          }
        }
        emit_text(tag_start_, pos_);
        state_ = text_state;
        break;
      }
      case State::script_data_escape_start:
      case State::script_data_escape_start_dash: {
        if (pos_ < end_ && *pos_ == '-') {
          ++pos_;
          emit_text(pos_ - 1, pos_);
          state_ = state_ == State::script_data_escape_start ? State::script_data_escape_start_dash
                                                             : State::script_data_escaped_dash_dash;
        } else {
          state_ = State::script_data;
        }
        break;
      }
      case State::script_data_escaped:
      case State::script_data_double_escaped: {
        const bool doubled = state_ == State::script_data_double_escaped;
        const char* const stop = scan::find_any<'-', '<', '\0'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '-') {
          emit_text(pos_ - 1, pos_);
          state_ = doubled ? State::script_data_double_escaped_dash : State::script_data_escaped_dash;
        } else if (c == '<') {
          if (doubled) {
            emit_text(pos_ - 1, pos_);
            state_ = State::script_data_double_escaped_less_than_sign;
          } else {
            tag_start_ = pos_ - 1;
            state_ = State::script_data_escaped_less_than_sign;
          }
        } else {
          emit_text(kReplacement);
        }
        break;
      }
      case State::script_data_escaped_dash:
      case State::script_data_escaped_dash_dash:
      case State::script_data_double_escaped_dash:
      case State::script_data_double_escaped_dash_dash: {
        const bool doubled = state_ == State::script_data_double_escaped_dash ||
                             state_ == State::script_data_double_escaped_dash_dash;
        const bool dash_dash = state_ == State::script_data_escaped_dash_dash ||
                               state_ == State::script_data_double_escaped_dash_dash;
        const State inside = doubled ? State::script_data_double_escaped : State::script_data_escaped;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '-') {
          emit_text(pos_ - 1, pos_);
          state_ = doubled ? State::script_data_double_escaped_dash_dash
                           : State::script_data_escaped_dash_dash;
        } else if (c == '<') {
          if (doubled) {
            emit_text(pos_ - 1, pos_);
            state_ = State::script_data_double_escaped_less_than_sign;
          } else {
            tag_start_ = pos_ - 1;
            state_ = State::script_data_escaped_less_than_sign;
          }
        } else if (c == '>' && dash_dash) {
          emit_text(pos_ - 1, pos_);
          state_ = State::script_data;
        } else if (c == '\0') {
          emit_text(kReplacement);
          state_ = inside;
        } else {
          emit_text(pos_ - 1, pos_);
          state_ = inside;
        }
        break;
      }
      case State::script_data_escaped_less_than_sign: {
        if (pos_ < end_ && *pos_ == '/') {
          ++pos_;
          state_ = State::script_data_escaped_end_tag_open;
        } else if (pos_ < end_ && is_alpha(*pos_)) {
          temporary_.clear();
          emit_text(tag_start_, tag_start_ + 1);
          state_ = State::script_data_double_escape_start;
        } else {
          emit_text(tag_start_, tag_start_ + 1);
          state_ = State::script_data_escaped;
        }
        break;
      }
      case State::script_data_double_escape_start:
      case State::script_data_double_escape_end: {
        const bool start = state_ == State::script_data_double_escape_start;
        const State outside = start ? State::script_data_escaped : State::script_data_double_escaped;
        if (pos_ == end_) {
          state_ = outside;
          break;
        }
        const char c = *pos_;
        if (is_space(c) || c == '/' || c == '>') {
          ++pos_;
          emit_text(pos_ - 1, pos_);
          if (temporary_ == "script") {
            state_ = start ? State::script_data_double_escaped : State::script_data_escaped;
          } else {
            state_ = outside;
          }
        } else if (is_alpha(c)) {
          ++pos_;
          // Only "script" matters; a longer name need not be kept.
          if (temporary_.size() < 7) temporary_.push_back(lower(c));
          emit_text(pos_ - 1, pos_);
        } else {
          state_ = outside;
        }
        break;
      }
      case State::script_data_double_escaped_less_than_sign: {
        if (pos_ < end_ && *pos_ == '/') {
          ++pos_;
          temporary_.clear();
          emit_text(pos_ - 1, pos_);
          state_ = State::script_data_double_escape_end;
        } else {
          state_ = State::script_data_double_escaped;
        }
        break;
      }
      case State::before_attribute_name:
      before_attribute_name: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_ || *pos_ == '/' || *pos_ == '>') {
          state_ = State::after_attribute_name;
        } else {
          start_attribute();
          if (*pos_ == '=') {
            take(pending_.back().name, buffer_, pos_, pos_ + 1);
            ++pos_;
          }
          state_ = State::attribute_name;
          goto attribute_name;
        }
        break;
      }
      case State::attribute_name:
      attribute_name: {
        Piece& name = pending_.back().name;
        const char* const stop = scan::find_name_stop<'/', '>', '='>(pos_, end_);
        take(name, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_ || is_space(*pos_) || *pos_ == '/' || *pos_ == '>') {
          finish_attribute_name();
          state_ = State::after_attribute_name;
          break;
        }
        const char c = *pos_++;
        if (c == '=') {
          finish_attribute_name();
          state_ = State::before_attribute_value;
          goto before_attribute_value;
        } else if (is_upper(c)) {
          const char lowered = lower(c);
          put(name, buffer_, {&lowered, 1});
        } else if (c == '\0') {
          put(name, buffer_, kReplacement);
        } else {
          take(name, buffer_, pos_ - 1, pos_);
        }
        break;
      }
      case State::after_attribute_name: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_;
        if (c == '/') {
          ++pos_;
          state_ = State::self_closing_start_tag;
        } else if (c == '=') {
          ++pos_;
          state_ = State::before_attribute_value;
        } else if (c == '>') {
          ++pos_;
          state_ = State::data;
          emit_tag();
          return true;
        } else {
          start_attribute();
          state_ = State::attribute_name;
        }
        break;
      }
      case State::before_attribute_value:
      before_attribute_value: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ < end_ && *pos_ == '"') {
          ++pos_;
          state_ = State::attribute_value_double_quoted;
          goto attribute_value_quoted;
        } else if (pos_ < end_ && *pos_ == '\'') {
          ++pos_;
          state_ = State::attribute_value_single_quoted;
          goto attribute_value_quoted;
        } else if (pos_ < end_ && *pos_ == '>') {
          ++pos_;
          state_ = State::data;
          emit_tag();
          return true;
        } else {
          state_ = State::attribute_value_unquoted;
          goto attribute_value_unquoted;
        }
        break;
      }
      case State::attribute_value_double_quoted:
      case State::attribute_value_single_quoted:
      attribute_value_quoted: {
        const bool double_quoted = state_ == State::attribute_value_double_quoted;
        const char* const stop = double_quoted ? scan::find_any<'"', '&', '\0'>(pos_, end_)
                                               : scan::find_any<'\'', '&', '\0'>(pos_, end_);
        take(pending_.back().value, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (c == '&') {
          character_reference(true);
        } else if (c == '\0') {
          put(pending_.back().value, buffer_, kReplacement);
        } else {
          state_ = State::after_attribute_value_quoted;
          goto after_attribute_value_quoted;
        }
        break;
      }
      case State::attribute_value_unquoted:
      attribute_value_unquoted: {
        const char* const stop = scan::find_control_or<'&', '>'>(pos_, end_);
        take(pending_.back().value, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_++;
        if (is_space(c)) {
          state_ = State::before_attribute_name;
          goto before_attribute_name;
        } else if (c == '&') {
          character_reference(true);
        } else if (c == '>') {
          state_ = State::data;
          emit_tag();
          return true;
        } else if (c == '\0') {
          put(pending_.back().value, buffer_, kReplacement);
        } else {
          take(pending_.back().value, buffer_, pos_ - 1, pos_);
        }
        break;
      }
      case State::after_attribute_value_quoted:
      after_attribute_value_quoted: {
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        const char c = *pos_;
        if (is_space(c)) {
          ++pos_;
          state_ = State::before_attribute_name;
          goto before_attribute_name;
        } else if (c == '/') {
          ++pos_;
          state_ = State::self_closing_start_tag;
        } else if (c == '>') {
          ++pos_;
          state_ = State::data;
          emit_tag();
          return true;
        } else {
          state_ = State::before_attribute_name;
        }
        break;
      }
      case State::self_closing_start_tag: {
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        if (*pos_ == '>') {
          ++pos_;
          state_ = State::data;
          token_.self_closing = true;
          emit_tag();
          return true;
        }
        state_ = State::before_attribute_name;
        break;
      }
      case State::bogus_comment: {
        const char* const stop = scan::find_any<'>', '\0'>(pos_, end_);
        take(data_, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        if (*pos_++ == '>') {
          state_ = State::data;
          emit_comment();
          return true;
        }
        put(data_, buffer_, kReplacement);
        break;
      }
      case State::markup_declaration_open: {
        if (end_ - pos_ >= 2 && pos_[0] == '-' && pos_[1] == '-') {
          pos_ += 2;
          start_comment();
          state_ = State::comment_start;
        } else if (starts_with_folded(pos_, end_, "doctype")) {
          pos_ += 7;
          state_ = State::doctype;
        } else if (foreign_ && end_ - pos_ >= 7 && std::memcmp(pos_, "[CDATA[", 7) == 0) {
          pos_ += 7;
          state_ = State::cdata_section;
        } else {
          start_comment();
          state_ = State::bogus_comment;
        }
        break;
      }
      case State::comment_start: {
        if (pos_ < end_ && *pos_ == '-') {
          ++pos_;
          state_ = State::comment_start_dash;
        } else if (pos_ < end_ && *pos_ == '>') {
          ++pos_;
          state_ = State::data;
          emit_comment();
          return true;
        } else {
          state_ = State::comment;
        }
        break;
      }
      case State::comment_start_dash: {
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        if (*pos_ == '-') {
          ++pos_;
          state_ = State::comment_end;
        } else if (*pos_ == '>') {
          ++pos_;
          state_ = State::data;
          emit_comment();
          return true;
        } else {
          take(data_, buffer_, pos_ - 1, pos_);
          state_ = State::comment;
        }
        break;
      }
      case State::comment: {
        const char* const stop = scan::find_any<'<', '-', '\0'>(pos_, end_);
        take(data_, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        const char c = *pos_++;
        if (c == '<') {
          take(data_, buffer_, pos_ - 1, pos_);
          state_ = State::comment_less_than_sign;
        } else if (c == '-') {
          state_ = State::comment_end_dash;
        } else {
          put(data_, buffer_, kReplacement);
        }
        break;
      }
      case State::comment_less_than_sign: {
        if (pos_ < end_ && *pos_ == '!') {
          ++pos_;
          take(data_, buffer_, pos_ - 1, pos_);
          state_ = State::comment_less_than_sign_bang;
        } else if (pos_ < end_ && *pos_ == '<') {
          ++pos_;
          take(data_, buffer_, pos_ - 1, pos_);
        } else {
          state_ = State::comment;
        }
        break;
      }
      case State::comment_less_than_sign_bang: {
        if (pos_ < end_ && *pos_ == '-') {
          ++pos_;
          state_ = State::comment_less_than_sign_bang_dash;
        } else {
          state_ = State::comment;
        }
        break;
      }
      case State::comment_less_than_sign_bang_dash: {
        if (pos_ < end_ && *pos_ == '-') {
          ++pos_;
          state_ = State::comment_less_than_sign_bang_dash_dash;
        } else {
          state_ = State::comment_end_dash;
        }
        break;
      }
      case State::comment_less_than_sign_bang_dash_dash:
        state_ = State::comment_end;
        break;
      case State::comment_end_dash: {
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        if (*pos_ == '-') {
          ++pos_;
          state_ = State::comment_end;
        } else {
          take(data_, buffer_, pos_ - 1, pos_);
          state_ = State::comment;
        }
        break;
      }
      case State::comment_end: {
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        const char c = *pos_;
        if (c == '>') {
          ++pos_;
          state_ = State::data;
          emit_comment();
          return true;
        }
        if (c == '!') {
          ++pos_;
          state_ = State::comment_end_bang;
        } else if (c == '-') {
          take(data_, buffer_, pos_ - 2, pos_ - 1);
          ++pos_;
        } else {
          take(data_, buffer_, pos_ - 2, pos_);
          state_ = State::comment;
        }
        break;
      }
      case State::comment_end_bang: {
        if (pos_ == end_) {
          state_ = State::data;
          emit_comment();
          return true;
        }
        const char c = *pos_;
        if (c == '-') {
          take(data_, buffer_, pos_ - 3, pos_);
          ++pos_;
          state_ = State::comment_end_dash;
        } else if (c == '>') {
          ++pos_;
          state_ = State::data;
          emit_comment();
          return true;
        } else {
          take(data_, buffer_, pos_ - 3, pos_);
          state_ = State::comment;
        }
        break;
      }
      case State::doctype: {
        start_doctype();
        if (pos_ < end_ && is_space(*pos_)) ++pos_;
        state_ = State::before_doctype_name;
        break;
      }
      case State::before_doctype_name: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        const char c = *pos_;
        if (c == '>') {
          ++pos_;
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        token_.has_name = true;
        state_ = State::doctype_name;
        break;
      }
      case State::doctype_name: {
        const char* const stop = scan::find_name_stop<'>'>(pos_, end_);
        take(name_, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        const char c = *pos_++;
        if (is_space(c)) {
          state_ = State::after_doctype_name;
        } else if (c == '>') {
          state_ = State::data;
          emit_doctype();
          return true;
        } else if (is_upper(c)) {
          const char lowered = lower(c);
          put(name_, buffer_, {&lowered, 1});
        } else if (c == '\0') {
          put(name_, buffer_, kReplacement);
        } else {
          take(name_, buffer_, pos_ - 1, pos_);
        }
        break;
      }
      case State::after_doctype_name: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        if (*pos_ == '>') {
          ++pos_;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        if (starts_with_folded(pos_, end_, "public")) {
          pos_ += 6;
          state_ = State::after_doctype_public_keyword;
        } else if (starts_with_folded(pos_, end_, "system")) {
          pos_ += 6;
          state_ = State::after_doctype_system_keyword;
        } else {
          token_.force_quirks = true;
          state_ = State::bogus_doctype;
        }
        break;
      }
      case State::after_doctype_public_keyword:
      case State::before_doctype_public_identifier:
      case State::after_doctype_system_keyword:
      case State::before_doctype_system_identifier:
      case State::after_doctype_public_identifier:
      case State::between_doctype_public_and_system_identifiers: {
        const State here = state_;
        const bool after_keyword = here == State::after_doctype_public_keyword ||
                                   here == State::after_doctype_system_keyword;
        const bool after_public = here == State::after_doctype_public_identifier;
        if (after_keyword || after_public) {
          // White space moves to the next state; anything else is handled as there.
          if (pos_ < end_ && is_space(*pos_)) ++pos_;
        }
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        const char c = *pos_;
        const bool system = here == State::after_doctype_system_keyword ||
                            here == State::before_doctype_system_identifier || after_public ||
                            here == State::between_doctype_public_and_system_identifiers;
        if (c == '"' || c == '\'') {
          ++pos_;
          if (system) {
            token_.has_system_id = true;
            state_ = c == '"' ? State::doctype_system_identifier_double_quoted
                              : State::doctype_system_identifier_single_quoted;
          } else {
            token_.has_public_id = true;
            state_ = c == '"' ? State::doctype_public_identifier_double_quoted
                              : State::doctype_public_identifier_single_quoted;
          }
        } else if (c == '>') {
          ++pos_;
          // After the public identifier (or between the two) the DOCTYPE may end.
          if (!after_public && here != State::between_doctype_public_and_system_identifiers) {
            token_.force_quirks = true;
          }
          state_ = State::data;
          emit_doctype();
          return true;
        } else {
          token_.force_quirks = true;
          state_ = State::bogus_doctype;
        }
        break;
      }
      case State::doctype_public_identifier_double_quoted:
      case State::doctype_public_identifier_single_quoted:
      case State::doctype_system_identifier_double_quoted:
      case State::doctype_system_identifier_single_quoted: {
        const bool public_id = state_ == State::doctype_public_identifier_double_quoted ||
                               state_ == State::doctype_public_identifier_single_quoted;
        const bool double_quoted = state_ == State::doctype_public_identifier_double_quoted ||
                                   state_ == State::doctype_system_identifier_double_quoted;
        Piece& target = public_id ? public_id_ : system_id_;
        const char* const stop = double_quoted ? scan::find_any<'"', '>', '\0'>(pos_, end_)
                                               : scan::find_any<'\'', '>', '\0'>(pos_, end_);
        take(target, buffer_, pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        const char c = *pos_++;
        if (c == '\0') {
          put(target, buffer_, kReplacement);
        } else if (c == '>') {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        } else {
          state_ = public_id ? State::after_doctype_public_identifier
                             : State::after_doctype_system_identifier;
        }
        break;
      }
      case State::after_doctype_system_identifier: {
        while (pos_ < end_ && is_space(*pos_)) ++pos_;
        if (pos_ == end_) {
          token_.force_quirks = true;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        if (*pos_ == '>') {
          ++pos_;
          state_ = State::data;
          emit_doctype();
          return true;
        }
        state_ = State::bogus_doctype;
        break;
      }
      case State::bogus_doctype: {
        pos_ = scan::find_any<'>'>(pos_, end_);
        if (pos_ < end_) ++pos_;
        state_ = State::data;
        emit_doctype();
        return true;
      }
      case State::cdata_section: {
        const char* const stop = scan::find_any<']'>(pos_, end_);
        emit_text(pos_, stop);
        pos_ = stop;
        if (pos_ == end_) {
          emit_end_of_file();
          return true;
        }
        ++pos_;
        state_ = State::cdata_section_bracket;
        break;
      }
      case State::cdata_section_bracket: {
        if (pos_ < end_ && *pos_ == ']') {
          ++pos_;
          state_ = State::cdata_section_end;
        } else {
          emit_text(pos_ - 1, pos_);
          state_ = State::cdata_section;
        }
        break;
      }
      case State::cdata_section_end: {
        if (pos_ < end_ && *pos_ == ']') {
          emit_text(pos_ - 2, pos_ - 1);
          ++pos_;
        } else if (pos_ < end_ && *pos_ == '>') {
          ++pos_;
          state_ = State::data;
        } else {
          emit_text(pos_ - 2, pos_);
          state_ = State::cdata_section;
        }
        break;
      }
    }
  }
}

}  // namespace html
