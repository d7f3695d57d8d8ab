#include "selectors/parser.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tags/tag_id.hpp"
#include "selectors/an_plus_b.hpp"
#include "selectors/pseudo_classes.hpp"
#include "selectors/tokenizer.hpp"

namespace selectors::detail {

namespace {

struct Fault {
  std::size_t position;
  std::string message;
};

// The order in which a compound runs its tests: cheap and selective ones first.
int cost(const SimpleTest& test) {
  switch (test.kind) {
    case SimpleTest::Kind::id: return 0;
    case SimpleTest::Kind::class_name: return 1;
    case SimpleTest::Kind::attribute: return 2;
    case SimpleTest::Kind::pseudo: break;
  }
  switch (test.pseudo) {
    case Pseudo::nth_child: case Pseudo::nth_last_child: case Pseudo::nth_of_type:
    case Pseudo::nth_last_of_type: case Pseudo::first_of_type: case Pseudo::last_of_type:
    case Pseudo::only_of_type: case Pseudo::checked: case Pseudo::indeterminate:
    case Pseudo::default_: case Pseudo::disabled: case Pseudo::enabled: case Pseudo::read_only:
    case Pseudo::read_write:
      return 4;
    case Pseudo::lang: return 5;
    case Pseudo::contains: return 6;
    case Pseudo::not_: case Pseudo::is: case Pseudo::where: return 7;
    case Pseudo::has: return 8;
    default: return 3;
  }
}

class Parser {
 public:
  Parser(std::string_view text, Program& program)
      : text_(text), tokens_(tokenize(text)), program_(program) {}

  void run() {
    std::size_t depth = 0;
    program_.top = parse_list(false, false, {}, depth);
  }

 private:
  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(at_ + ahead, tokens_.size() - 1)];
  }
  bool skip_whitespace() {
    bool any = false;
    while (peek().type == TokenType::whitespace) {
      ++at_;
      any = true;
    }
    return any;
  }
  [[noreturn]] static void fail(std::size_t position, std::string message) {
    throw Fault{position, std::move(message)};
  }
  // The token as written, for messages.
  std::string written(const Token& token) const {
    if (token.type == TokenType::end) return "the end";
    std::string_view raw = text_.substr(token.start, token.end - token.start);
    if (raw.size() > 24) raw = raw.substr(0, 24);
    return "'" + std::string(raw) + "'";
  }

  static bool starts_compound(const Token& token) {
    switch (token.type) {
      case TokenType::ident: case TokenType::hash: case TokenType::open_square:
      case TokenType::colon:
        return true;
      case TokenType::delim:
        return token.is_delim('*') || token.is_delim('|') || token.is_delim('.') ||
               token.is_delim('#');
      case TokenType::number: case TokenType::dimension: case TokenType::percentage:
        return token.dot;  // `.5`: a class name that starts with a digit, refused below
      default: return false;
    }
  }
  static std::optional<Combinator> combinator_of(const Token& token) {
    if (token.is_delim('>')) return Combinator::child;
    if (token.is_delim('+')) return Combinator::next_sibling;
    if (token.is_delim('~')) return Combinator::subsequent_sibling;
    return std::nullopt;
  }

  // A list up to its end: the end of the text, or (nested) a ')' that it does not consume.
  // `context` names what opened it, for messages ("':is('").
  std::uint32_t parse_list(bool nested, bool relative, const std::string& context,
                           std::size_t& depth) {
    List list;
    for (;;) {
      skip_whitespace();
      const Token& token = peek();
      if (!starts_compound(token) && !(relative && combinator_of(token))) {
        if (token.type == TokenType::comma && list.complexes.empty()) {
          fail(token.start, "expected a selector before ','");
        }
        if (!list.complexes.empty()) fail(token.start, "expected a selector after ','");
        if (combinator_of(token)) fail(token.start, "expected a selector before " + written(token));
        fail(token.start, context.empty() ? "expected a selector"
                                          : "expected a selector after " + context);
      }
      std::size_t complex_depth = 0;
      list.complexes.push_back(parse_complex(relative, complex_depth));
      depth = std::max(depth, complex_depth);
      skip_whitespace();
      const Token& after = peek();
      if (after.type == TokenType::comma) {
        ++at_;
        continue;
      }
      if (nested ? after.type == TokenType::close_paren : after.type == TokenType::end) break;
      if (nested) fail(after.start, "expected ')'");
      fail(after.start, "unexpected " + written(after));
    }
    program_.lists.push_back(std::move(list));
    return static_cast<std::uint32_t>(program_.lists.size() - 1);
  }

  std::uint32_t parse_complex(bool relative, std::size_t& depth) {
    const std::size_t start = peek().start;
    std::vector<Compound> parts;
    std::vector<Combinator> before;  // before[i]: the combinator left of parts[i]
    Combinator combinator = Combinator::descendant;
    std::string after;
    if (relative) {
      if (const auto leading = combinator_of(peek())) {
        combinator = *leading;
        after = written(peek());
        ++at_;
        skip_whitespace();
      }
    }
    std::size_t nested = 0;
    for (;;) {
      if (!starts_compound(peek())) fail(peek().start, "expected a selector after " + after);
      parts.push_back(parse_compound(nested));
      before.push_back(combinator);
      if (parts.size() + nested > kMaxChain) {
        fail(parts.back().position, "selector too long: more than " + std::to_string(kMaxChain) +
                                        " compounds in a chain, counting nested selectors");
      }
      const bool blank = skip_whitespace();
      const Token& token = peek();
      if (const auto next = combinator_of(token)) {
        combinator = *next;
        after = written(token);
        ++at_;
        skip_whitespace();
      } else if (token.is_delim('|') && peek(1).is_delim('|')) {
        fail(token.start, "the column combinator '||' is not supported");
      } else if (blank && starts_compound(token)) {
        combinator = Combinator::descendant;
      } else {
        break;
      }
    }
    depth = parts.size() + nested;

    Complex complex;
    complex.first = static_cast<std::uint32_t>(program_.compounds.size());
    complex.count = static_cast<std::uint32_t>(parts.size());
    complex.relative = relative;
    complex.position = start;
    const auto index = static_cast<std::uint32_t>(program_.complexes.size());
    for (std::size_t i = parts.size(); i-- > 0;) {
      parts[i].combinator = before[i];
      parts[i].complex = index;
      program_.compounds.push_back(std::move(parts[i]));
    }
    program_.complexes.push_back(complex);
    return index;
  }

  void set_type(Compound& compound, const Token& token) {
    if (token.is_delim('*')) return;
    compound.any_type = false;
    compound.type_name = token.value;
    compound.lower_type_name = ascii_lower(token.value);
    compound.tag_id = tags::tag_id(compound.lower_type_name);
  }

  static bool is_name_or_star(const Token& token) {
    return token.type == TokenType::ident || token.is_delim('*');
  }

  // `nested` grows to the deepest chain of the lists inside the compound.
  Compound parse_compound(std::size_t& nested) {
    Compound compound;
    compound.position = peek().start;
    const std::size_t begin = at_;
    const Token& first = peek();
    if (is_name_or_star(first) && peek(1).is_delim('|') && !peek(2).is_delim('|') &&
        !peek(2).is_delim('=')) {
      if (first.type == TokenType::ident) {
        fail(first.start, "namespace prefixes are not supported: '" + first.value + "|'");
      }
      if (!is_name_or_star(peek(2))) fail(peek(2).start, "expected a name after '|'");
      set_type(compound, peek(2));
      at_ += 3;
    } else if (is_name_or_star(first)) {
      set_type(compound, first);
      ++at_;
    } else if (first.is_delim('|') && !peek(1).is_delim('|')) {
      if (!is_name_or_star(peek(1))) fail(peek(1).start, "expected a name after '|'");
      set_type(compound, peek(1));
      compound.impossible = true;
      at_ += 2;
    }
    for (;;) {
      const Token& token = peek();
      if (token.type == TokenType::hash) {
        if (!token.hash_is_id) fail(token.start + 1, "expected a name after '#'");
        add_name(compound, SimpleTest::Kind::id, token.value);
        ++at_;
      } else if (token.is_delim('#')) {
        fail(token.end, "expected a name after '#'");
      } else if (token.dot) {
        fail(token.start + 1, "expected a name after '.'");
      } else if (token.is_delim('.')) {
        if (peek(1).type != TokenType::ident) fail(peek(1).start, "expected a name after '.'");
        add_name(compound, SimpleTest::Kind::class_name, peek(1).value);
        at_ += 2;
      } else if (token.type == TokenType::open_square) {
        parse_attribute(compound);
      } else if (token.type == TokenType::colon) {
        parse_pseudo(compound, nested);
      } else {
        break;
      }
    }
    if (at_ == begin) {
      // Only `||` starts like a compound and is none.
      fail(first.start, "the column combinator '||' is not supported");
    }
    compound.end = tokens_[at_ - 1].end;
    std::stable_sort(compound.tests.begin(), compound.tests.end(),
                     [](const SimpleTest& a, const SimpleTest& b) { return cost(a) < cost(b); });
    return compound;
  }

  void add_name(Compound& compound, SimpleTest::Kind kind, const std::string& name) {
    SimpleTest test;
    test.kind = kind;
    test.text = name;
    test.lower_text = ascii_lower(name);
    compound.tests.push_back(std::move(test));
    program_.uses_quirks = true;
  }

  void parse_attribute(Compound& compound) {
    ++at_;  // [
    skip_whitespace();
    AttributeTest attribute;
    if (peek().is_delim('*') && peek(1).is_delim('|')) {
      attribute.any_namespace = true;
      at_ += 2;
    } else if (peek().is_delim('|') && peek(1).type == TokenType::ident) {
      ++at_;
    } else if (peek().type == TokenType::ident && peek(1).is_delim('|') &&
               peek(2).type == TokenType::ident) {
      fail(peek().start, "namespace prefixes are not supported: '" + peek().value + "|'");
    }
    if (peek().type != TokenType::ident) fail(peek().start, "expected an attribute name after '['");
    attribute.name = peek().value;
    attribute.lower_name = ascii_lower(attribute.name);
    attribute.listed_case_insensitive = has_case_insensitive_value(attribute.lower_name);
    ++at_;
    skip_whitespace();
    if (peek().type != TokenType::close_square) {
      const Token& op = peek();
      std::string op_text = "=";
      if (op.is_delim('=')) {
        attribute.op = AttributeOperator::equals;
        ++at_;
      } else if (op.type == TokenType::delim && op.value.size() == 1 &&
                 std::string_view("~|^$*").find(op.value[0]) != std::string_view::npos) {
        if (!peek(1).is_delim('=')) fail(peek(1).start, "expected '=' after '" + op.value + "'");
        switch (op.value[0]) {
          case '~': attribute.op = AttributeOperator::includes; break;
          case '|': attribute.op = AttributeOperator::dash_match; break;
          case '^': attribute.op = AttributeOperator::prefix; break;
          case '$': attribute.op = AttributeOperator::suffix; break;
          default: attribute.op = AttributeOperator::substring; break;
        }
        op_text = op.value + "=";
        at_ += 2;
      } else {
        fail(op.start, "expected ']'");
      }
      skip_whitespace();
      const Token& value = peek();
      if (value.type == TokenType::string) {
        if (value.unterminated) fail(value.start, "unterminated string");
      } else if (value.type == TokenType::bad_string) {
        fail(value.start, "unterminated string");
      } else if (value.type != TokenType::ident) {
        fail(value.start, "expected a value after '" + op_text + "'");
      }
      attribute.value = value.value;
      attribute.lower_value = ascii_lower(value.value);
      ++at_;
      skip_whitespace();
      if (peek().type == TokenType::ident) {
        const std::string flag = ascii_lower(peek().value);
        if (flag == "i") {
          attribute.value_case = ValueCase::insensitive;
        } else if (flag == "s") {
          attribute.value_case = ValueCase::sensitive;
        } else {
          fail(peek().start, "unknown attribute selector flag '" + peek().value +
                                 "' (expected 'i' or 's')");
        }
        ++at_;
        skip_whitespace();
      }
    }
    if (peek().type != TokenType::close_square) fail(peek().start, "expected ']'");
    ++at_;
    SimpleTest test;
    test.kind = SimpleTest::Kind::attribute;
    test.index = static_cast<std::uint32_t>(program_.attributes.size());
    program_.attributes.push_back(std::move(attribute));
    compound.tests.push_back(std::move(test));
  }

  void parse_pseudo(Compound& compound, std::size_t& nested) {
    const std::size_t position = peek().start;
    ++at_;  // :
    const Token& name = peek();
    if (name.type == TokenType::colon) {
      const Token& element = peek(1);
      std::string written_name = "::";
      if (element.type == TokenType::ident) written_name += element.value;
      if (element.type == TokenType::function) written_name += element.value + "()";
      fail(position, "pseudo-elements are not supported: '" + written_name + "'");
    }
    if (name.type != TokenType::ident && name.type != TokenType::function) {
      fail(name.start, "expected a pseudo-class name after ':'");
    }
    const bool function = name.type == TokenType::function;
    const std::string lower = ascii_lower(name.value);
    const std::string shown = ":" + name.value + (function ? "()" : "");
    const auto info = find_pseudo_class(lower, function);
    if (!info) {
      if (find_pseudo_class(lower, !function)) {
        fail(position, function ? "'" + shown.substr(0, shown.size() - 2) + "' takes no argument"
                                : "expected '(' after '" + shown + "'");
      }
      fail(position, "unknown pseudo-class '" + shown + "'");
    }
    if (info->pseudo_element) fail(position, "pseudo-elements are not supported: '" + shown + "'");
    if (!info->supported) fail(position, "'" + shown + "' is not supported: " + std::string(info->reason));
    ++at_;
    SimpleTest test;
    test.kind = SimpleTest::Kind::pseudo;
    test.pseudo = *info->supported;
    if (test.pseudo == Pseudo::scope) program_.uses_scope = true;
    if (function) parse_arguments(test, position, ":" + name.value + "(", nested);
    compound.tests.push_back(std::move(test));
  }

  void expect_close(const char* message) {
    skip_whitespace();
    if (peek().type != TokenType::close_paren) fail(peek().start, message);
    ++at_;
  }

  std::uint32_t nested_list(std::size_t position, bool relative, const std::string& context,
                            std::size_t& nested) {
    if (++nesting_ > kMaxNesting) {
      fail(position, "selectors nested deeper than " + std::to_string(kMaxNesting) + " levels");
    }
    std::size_t depth = 0;
    const std::uint32_t list = parse_list(true, relative, context, depth);
    nested = std::max(nested, depth);
    --nesting_;
    return list;
  }

  std::string text_argument(const std::string& opened) {
    skip_whitespace();
    const Token& token = peek();
    if ((token.type == TokenType::string && token.unterminated) ||
        token.type == TokenType::bad_string) {
      fail(token.start, "unterminated string");
    }
    if (token.type != TokenType::string && token.type != TokenType::ident) {
      fail(token.start, "expected a string or an identifier after '" + opened + "'");
    }
    ++at_;
    return token.value;
  }

  void parse_arguments(SimpleTest& test, std::size_t position, const std::string& opened,
                       std::size_t& nested) {
    const std::string context = "'" + opened + "'";
    switch (test.pseudo) {
      case Pseudo::nth_child: case Pseudo::nth_last_child: case Pseudo::nth_of_type:
      case Pseudo::nth_last_of_type: {
        skip_whitespace();
        const std::size_t start = at_;
        if (peek().type == TokenType::close_paren) fail(peek().start, "expected An+B after " + context);
        const auto value = read_an_plus_b(tokens_, at_);
        if (!value) {
          fail(tokens_[std::max(at_, start)].start, "invalid An+B in '" +
                                                        opened.substr(0, opened.size() - 1) + "()'");
        }
        test.nth = *value;
        const bool of_allowed =
            test.pseudo == Pseudo::nth_child || test.pseudo == Pseudo::nth_last_child;
        skip_whitespace();
        if (of_allowed && peek().type == TokenType::ident && ascii_lower(peek().value) == "of") {
          ++at_;
          test.index = nested_list(position, false, "'of'", nested);
        }
        expect_close(of_allowed ? "expected 'of' or ')'" : "expected ')'");
        return;
      }
      case Pseudo::not_: case Pseudo::is: case Pseudo::where: case Pseudo::has:
        test.index = nested_list(position, test.pseudo == Pseudo::has, context, nested);
        ++at_;  // the list ends on its ')'
        return;
      case Pseudo::lang:
        for (;;) {
          test.ranges.push_back(ascii_lower(text_argument(test.ranges.empty() ? opened : ",")));
          skip_whitespace();
          if (peek().type != TokenType::comma) break;
          ++at_;
        }
        expect_close("expected ')'");
        return;
      case Pseudo::contains:
        test.text = text_argument(opened);
        test.index = program_.contains_slots++;
        expect_close("expected ')'");
        return;
      default: return;
    }
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  Program& program_;
  std::size_t at_ = 0;
  int nesting_ = 0;
};

}  // namespace

std::shared_ptr<Program> compile_program(std::string_view text, SyntaxError& error) {
  auto program = std::make_shared<Program>();
  program->text = std::string(text);
  try {
    Parser(program->text, *program).run();
  } catch (const Fault& fault) {
    error = {fault.position, fault.message};
    return nullptr;
  }
  return program;
}

}  // namespace selectors::detail
