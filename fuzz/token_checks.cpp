// The tokens of a page against a plain tokenizer read off the rules, run in step with the real
// one, and the attribute tables those tokens must give, from a plain model of the slot rules.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "lenient/markup_tokenizer.hpp"
#include "lenient/named_references.hpp"
#include "fuzz_check.hpp"
#include "helpers/linear_probing_table.hpp"
#include "page_checks.hpp"
#include "tree_walk.hpp"

namespace fuzz {
namespace {

using lenient::NodeKind;
using lenient::TokenKind;
using test_helpers::LinearProbingTable;

// Every byte from 0x80 up counts, so the bytes of a multi-byte UTF-8 letter pass one by one
// without being decoded.
bool is_name_start(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || byte == '_' ||
         byte == ':' || byte >= 0x80;
}

bool is_name_byte(unsigned char byte) {
  return is_name_start(byte) || (byte >= '0' && byte <= '9') || byte == '.' || byte == '-';
}

// An empty name passes, because text, comment and error tokens carry none; check_tokens runs this
// on every token before the end of input.
bool is_name(std::string_view text) {
  if (text.empty()) return true;
  if (!is_name_start(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char byte) { return is_name_byte(static_cast<unsigned char>(byte)); });
}

// Changes A to Z only and leaves other bytes alone, whatever the locale: "DIV" gives "div".
std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& byte : lowered) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return lowered;
}

// Compares addresses, not contents: true only when the part is a view into the same buffer as the
// whole, so an equal copy held elsewhere does not pass.
bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// A state machine that hands out one token per next() call. A construct that yields two tokens
// returns the first and leaves the second to a pending state: "<br/>" gives start_tag "br", then
// end_tag "br" with the position still at 5.
class ReferenceTokenizer {
 public:
  struct Token {
    TokenKind kind;
    std::string name;
    std::string text;
  };

  // The page ends at its first NUL, or at its size when find() gives npos. A leading byte order
  // mark is stepped over but stays in page_, so positions remain offsets into the caller's page.
  explicit ReferenceTokenizer(std::string_view page)
      : page_(page.substr(0, std::min(page.find('\0'), page.size()))),
        pos_(page.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

  std::size_t position() const { return pos_; }

  Token next() {
    switch (state_) {
      // Pending tokens go out before the end-of-input test, so a page that ends in a self-closing
      // tag or an error still yields that last token.
      case State::end_tag_pending:
        state_ = State::normal;
        return {TokenKind::end_tag, open_tag_, ""};
      case State::error_pending:
        state_ = State::normal;
        return {TokenKind::error, "", ""};
      case State::in_tag:
        return in_tag();
      case State::normal:
        break;
    }
    if (pos_ == page_.size()) return {TokenKind::end_of_input, "", ""};
    const char c = page_[pos_];
    // Only a run that starts with white space becomes a white_space token. Spaces after the first
    // other byte stay in the character data: " a b" gives " " and then "a b".
    if (is_space(c)) {
      const std::size_t start = pos_;
      while (pos_ < page_.size() && is_space(page_[pos_])) ++pos_;
      return {TokenKind::white_space, "", normalised(page_.substr(start, pos_ - start))};
    }
    if (c == '&') return content_reference();
    if (c != '<') {
      const std::size_t start = pos_;
      pos_ = std::min(page_.find_first_of("<&", pos_), page_.size());
      return {TokenKind::character_data, "", normalised(page_.substr(start, pos_ - start))};
    }
    const char after = peek(pos_ + 1);
    if (after == '/') {
      pos_ += 2;
      Token token{TokenKind::end_tag, std::string(read_name()), ""};
      // A missing name and a missing ">" may both call fail(), yet one error follows. "</b x>"
      // gives end_tag "b", an error, then "x>" as character data.
      if (token.name.empty()) fail();
      skip_space();
      if (peek(pos_) == '>') {
        ++pos_;
      } else {
        fail();
      }
      return token;
    }
    if (after == '?') {
      pos_ += 2;
      Token token{TokenKind::processing_instruction, std::string(read_name()), ""};
      if (token.name.empty()) fail();
      // The text starts right after the name and is kept raw, leading space and carriage returns
      // included: "<?xml a?>" gives the name "xml" and the text " a".
      const std::size_t close = page_.find("?>", pos_);
      if (close == std::string_view::npos) {
        token.text = page_.substr(pos_);
        pos_ = page_.size();
        fail();
      } else {
        token.text = page_.substr(pos_, close - pos_);
        pos_ = close + 2;
      }
      return token;
    }
    // CDATA and comments must be tried before the general "<!" case below, which would otherwise
    // take them as declarations.
    if (page_.substr(pos_).starts_with("<![CDATA[")) {
      pos_ += 9;
      return {TokenKind::cdata_section, "", terminated("]]>")};
    }
    if (page_.substr(pos_).starts_with("<!--")) {
      pos_ += 4;
      return {TokenKind::comment, "", terminated("-->")};
    }
    if (after == '!') {
      pos_ += 2;
      const std::size_t start = pos_;
      // Counts inner "<" still open, so a nested declaration does not end the outer one:
      // "<!DOCTYPE a [<!ELEMENT b>]>" runs to the last ">". If the page ends first, the rest is
      // the text and an error follows.
      std::size_t depth = 0;
      while (true) {
        const std::size_t at = page_.find_first_of("<>", pos_);
        if (at == std::string_view::npos) {
          pos_ = page_.size();
          fail();
          return {TokenKind::declaration, "", std::string(page_.substr(start))};
        }
        pos_ = at + 1;
        if (page_[at] == '<') {
          ++depth;
        } else if (depth > 0) {
          --depth;
        } else {
          return {TokenKind::declaration, "", std::string(page_.substr(start, at - start))};
        }
      }
    }
    ++pos_;
    const std::string_view name = read_name();
    // A "<" with no name after it is text of its own, followed by an error; the bytes behind it
    // are read as content by later calls.
    if (name.empty()) {
      fail();
      return {TokenKind::character_data, "", "<"};
    }
    skip_space();
    // The name took every name byte, so a name start here can only come after white space. The
    // position stays on it for in_tag(), and the tag's name is kept in case "/>" closes the tag.
    if (is_name_start(static_cast<unsigned char>(peek(pos_)))) {
      open_tag_ = name;
      state_ = State::in_tag;
      return {TokenKind::start_tag_with_attributes, std::string(name), ""};
    }
    if (peek(pos_) == '/') {
      ++pos_;
      if (peek(pos_) == '>') {
        ++pos_;
        open_tag_ = name;
        state_ = State::end_tag_pending;
      } else {
        // The slash is consumed but not what follows: "<a/b>" gives start_tag "a", an error, then
        // "b>" as character data.
        fail();
      }
    } else if (peek(pos_) == '>') {
      ++pos_;
    } else {
      fail();
    }
    return {TokenKind::start_tag, std::string(name), ""};
  }

 private:
  // The two pending states each return one token without moving the position, then go back to
  // normal.
  enum class State { normal, in_tag, end_tag_pending, error_pending };

  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  // '\0' stands for the end without ambiguity, since page_ was cut before the first NUL.
  char peek(std::size_t at) const { return at < page_.size() ? page_[at] : '\0'; }
  // Overwrites the current state, so several failures in one token give one error, and a failure
  // among the attributes leaves the tag: the rest is read as content.
  void fail() { state_ = State::error_pending; }
  void skip_space() {
    while (pos_ < page_.size() && is_space(page_[pos_])) ++pos_;
  }
  // Returns an empty view and does not move when the next byte cannot start a name; callers rely
  // on that to detect a missing name.
  std::string_view read_name() {
    const std::size_t start = pos_;
    if (pos_ < page_.size() && is_name_start(static_cast<unsigned char>(page_[pos_]))) {
      while (pos_ < page_.size() && is_name_byte(static_cast<unsigned char>(page_[pos_]))) ++pos_;
    }
    return page_.substr(start, pos_ - start);
  }

  // Turns "\r\n" and a lone "\r" into one "\n" each: "a\r\n\rb" becomes "a\n\nb".
  static std::string normalised(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != '\r') {
        out += bytes[i];
        continue;
      }
      out += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
    return out;
  }

  // Expects the position just past the opening mark. Without a terminator the body is the rest of
  // the page and an error is queued.
  std::string terminated(std::string_view terminator) {
    const std::size_t close = page_.find(terminator, pos_);
    std::string_view body;
    if (close == std::string_view::npos) {
      body = page_.substr(pos_);
      pos_ = page_.size();
      fail();
    } else {
      body = page_.substr(pos_, close - pos_);
      pos_ = close + terminator.size();
    }
    return normalised(body);
  }

  // Uses the long UTF-8 scheme of up to six bytes, enough for the 31 bits numeric_reference() may
  // pass. For 0x20AC the length is 3, the loop writes 0xAC and 0x82, and the lead 0xE0 takes the
  // remaining 2: E2 82 AC.
  static std::string utf8(std::uint64_t code_point) {
    if (code_point < 0x80) return std::string(1, static_cast<char>(code_point));
    const int length = code_point < 0x800       ? 2
                       : code_point < 0x10000   ? 3
                       : code_point < 0x200000  ? 4
                       : code_point < 0x4000000 ? 5
                                                : 6;
    std::string out(length, '\0');
    for (int i = length - 1; i > 0; --i) {
      out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
      code_point >>= 6;
    }
    const unsigned lead = 0xFF00u >> length;  // 2: 0xC0, 3: 0xE0 ... 6: 0xFC
    out[0] = static_cast<char>((lead & 0xFF) | code_point);
    return out;
  }

  // At "&#": the digits, clamped to 0x7FFFFFFF, and an optional ";".
  std::string numeric_reference() {
    pos_ += 2;
    std::uint64_t value = 0;
    auto add = [&](std::uint64_t base, std::uint64_t digit) {
      // Clamping after each digit keeps the next multiplication far from overflow however many
      // digits come; the cap is one above the largest value returned, so the final min still
      // applies.
      value = std::min<std::uint64_t>(value * base + digit, 0x80000000u);
    };
    // Only a small "x" selects hexadecimal. With no digits at all the value stays 0 and the result
    // is a single NUL byte, which is not an empty text.
    if (peek(pos_) == 'x') {
      ++pos_;
      while (std::isxdigit(static_cast<unsigned char>(peek(pos_)))) {
        const char d = peek(pos_++);
        add(16, d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
      }
    } else {
      while (peek(pos_) >= '0' && peek(pos_) <= '9') add(10, peek(pos_++) - '0');
    }
    if (peek(pos_) == ';') ++pos_;
    return utf8(std::min<std::uint64_t>(value, 0x7FFFFFFF));
  }

  // Matches the whole spelling with its ";" and case. On nullptr the position has not moved, so
  // the caller can read the same "&" as a name.
  const char* fixed_reference() {
    static constexpr std::pair<std::string_view, const char*> kFixed[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}};
    for (const auto& [spelling, text] : kFixed) {
      if (page_.substr(pos_).starts_with(spelling)) {
        pos_ += spelling.size();
        return text;
      }
    }
    return nullptr;
  }

  // A named reference is returned by name, and check_tokens looks up its text. Without the ";" it
  // is plain text: "&lt" stays "&lt".
  Token content_reference() {
    if (peek(pos_ + 1) == '#') return {TokenKind::character_data, "", numeric_reference()};
    if (const char* text = fixed_reference()) return {TokenKind::character_data, "", text};
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) {
      fail();
      return {TokenKind::character_data, "", "&"};
    }
    if (peek(pos_) == ';') {
      ++pos_;
      return {TokenKind::named_reference, std::string(name), ""};
    }
    return {TokenKind::character_data, "", "&" + std::string(name)};
  }

  // Takes the same steps as content_reference(), but looks names up at once, since an attribute
  // token holds finished text. A bare "&" is kept in the value and the error comes after the whole
  // attribute.
  std::string value_reference() {
    if (peek(pos_ + 1) == '#') return numeric_reference();
    if (const char* text = fixed_reference()) return text;
    ++pos_;
    const std::string_view name = read_name();
    if (name.empty()) {
      fail();
      return "&";
    }
    if (peek(pos_) == ';') {
      ++pos_;
      return std::string(lenient::find_named_reference(name));
    }
    return "&" + std::string(name);
  }

  // Runs once per token while the state stays in_tag, which a well-formed attribute leaves
  // unchanged.
  Token in_tag() {
    const char c = peek(pos_);
    if (c == '>') {
      ++pos_;
      state_ = State::normal;
      return {TokenKind::tag_end, "", ""};
    }
    if (c == '/') {
      ++pos_;
      if (peek(pos_) == '>') {
        ++pos_;
        state_ = State::end_tag_pending;
        return {TokenKind::tag_end, "", ""};
      }
      // This token is the error itself, so the state goes straight to normal; calling fail() would
      // give a second one.
      state_ = State::normal;
      return {TokenKind::error, "", ""};
    }
    Token token{TokenKind::attribute, std::string(read_name()), ""};
    // Nothing is consumed here, nor by the error that follows: these are the two standing tokens
    // check_tokens allows. It also happens when the page ends after white space inside a tag.
    if (token.name.empty()) {
      fail();
      return token;
    }
    const std::size_t before_space = pos_;
    skip_space();
    if (peek(pos_) != '=') {
      // An attribute without a value must be followed by white space or ">". "<a b/>" therefore
      // gives attribute "b", an error, then "/>" as character data.
      if (peek(pos_) != '>' && pos_ == before_space) fail();
      return token;
    }
    ++pos_;
    skip_space();
    const char quote = peek(pos_);
    if (quote == '"' || quote == '\'') {
      ++pos_;
      // A run of white space is written as one space only when another byte follows, so a leading
      // run leaves a space and a trailing run vanishes: "  a  b " gives " a b". White space
      // decoded from a reference is not folded.
      bool pending_space = false;
      while (true) {
        if (pos_ == page_.size()) {
          fail();
          break;
        }
        const char byte = page_[pos_];
        if (byte == quote) {
          ++pos_;
          break;
        }
        if (is_space(byte)) {
          pending_space = true;
          ++pos_;
          continue;
        }
        if (pending_space) token.text += ' ';
        pending_space = false;
        if (byte == '&') {
          token.text += value_reference();
        } else {
          token.text += byte;
          ++pos_;
        }
      }
    } else {
      const std::size_t start = pos_;
      // "/" is not a stop, so "<a b=c/>" gives the value "c/" and no end tag. The explicit length
      // matches the 11 stop bytes.
      constexpr std::string_view kStops("\t\n\f \"'<=>`&", 11);
      while (true) {
        while (pos_ < page_.size() && kStops.find(page_[pos_]) == std::string_view::npos) {
          token.text += page_[pos_++];
        }
        if (peek(pos_) != '&') break;
        token.text += value_reference();
      }
      // Tests the position, not the text, because a reference may consume bytes and add nothing.
      if (pos_ == start) fail();
    }
    skip_space();
    return token;
  }

  std::string_view page_;
  std::size_t pos_;
  State state_ = State::normal;
  // Meaningful only in the in_tag and end_tag_pending states.
  std::string open_tag_;
};


}  // namespace

// Every start tag needs a "<", so the second limit also bounds the elements; those inside comments
// or values count too.
bool page_within_limits(std::string_view page) noexcept {
  return page.size() <= kMaxPage && count_of(page, '<') <= kMaxOpenings;
}

ExpectedNodes check_tokens(std::string_view page) {
  ExpectedNodes expected;
  const std::size_t end = std::min(page.find('\0'), page.size());
  const std::size_t start = page.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  lenient::MarkupTokenizer tokenizer(page);
  ReferenceTokenizer reference(page);
  FUZZ_CHECK(tokenizer.position() == start && reference.position() == start);

  std::optional<LinearProbingTable> table;  // of the start tag whose attributes are being read
  // Must run before another start tag is pushed, as it fills in the last element. Any token other
  // than an attribute triggers it, and the call after the loop covers a page that ends inside a
  // tag.
  auto finish_table = [&] {
    if (!table) return;
    expected.elements.back().attributes = table->in_slot_order();
    expected.elements.back().capacity = table->capacity();
    table.reset();
  };
  std::size_t last = start;
  std::size_t standing = 0;  // tokens in a row that consumed nothing
  // Each consuming token takes at least one byte and at most two standing ones come between, hence
  // three per byte with some to spare. This stops a tokenizer that never reaches the end.
  const std::size_t most_tokens = 3 * (page.size() + 2);
  for (std::size_t tokens = 1;; ++tokens) {
    tokenizer.advance();
    FUZZ_CHECK(tokens <= most_tokens);
    const lenient::Token& token = tokenizer.current();
    const std::size_t position = tokenizer.position();
    const ReferenceTokenizer::Token want = reference.next();
    FUZZ_CHECK(token.kind == want.kind && token.name == want.name && token.text == want.text);
    FUZZ_CHECK(position == reference.position());
    FUZZ_CHECK(position >= last && position <= end);
    standing = position == last ? standing + 1 : 0;
    last = position;
    if (token.kind == TokenKind::end_of_input) {
      FUZZ_CHECK(position == end);
      break;
    }
    // Only an error, the end tag of a self-closing tag and an attribute without a name may
    // consume nothing, and never more than two in a row (an attribute, then its error).
    FUZZ_CHECK(standing == 0 || token.kind == TokenKind::error ||
               token.kind == TokenKind::end_tag || token.kind == TokenKind::attribute);
    FUZZ_CHECK(standing <= 2);
    FUZZ_CHECK(is_name(token.name));
    // Names must be views into the page, before its end. Texts are exempt, since decoding can
    // change them.
    FUZZ_CHECK(token.name.empty() || inside(token.name, page.substr(0, end)));
    if (token.kind != TokenKind::attribute) finish_table();
    switch (token.kind) {
      case TokenKind::start_tag:
      case TokenKind::start_tag_with_attributes:
        FUZZ_CHECK(!token.name.empty());
        expected.elements.push_back({lower_ascii(token.name), false, 64, {}});
        if (token.kind == TokenKind::start_tag_with_attributes) {
          expected.elements.back().has_table = true;
          table.emplace();
        }
        break;
      case TokenKind::attribute:
        FUZZ_CHECK(table.has_value());
        table->store(token.name, token.text);
        break;
      case TokenKind::white_space:
      case TokenKind::character_data:
        FUZZ_CHECK(!token.text.empty());
        // The flag marks items the tree may leave out. A decoded "&#32;" comes as character data,
        // so it is not optional.
        expected.content.push_back(
            {NodeKind::text, std::string(token.text), token.kind == TokenKind::white_space});
        break;
      case TokenKind::named_reference: {
        const std::string_view text = lenient::find_named_reference(token.name);
        // A name whose lookup gives no text adds no item, so the tree must have no node for it.
        if (!text.empty()) expected.content.push_back({NodeKind::text, std::string(text), false});
        break;
      }
      case TokenKind::comment:
        expected.content.push_back({NodeKind::comment, std::string(token.text), false});
        break;
      case TokenKind::cdata_section:
        expected.content.push_back({NodeKind::cdata, std::string(token.text), false});
        break;
      default:
        break;
    }
  }
  finish_table();
  // Advancing past the end must keep returning end_of_input at the same position.
  for (int again = 0; again < 2; ++again) {
    tokenizer.advance();
    FUZZ_CHECK(tokenizer.kind() == TokenKind::end_of_input && tokenizer.position() == end);
  }
  return expected;
}

}  // namespace fuzz
