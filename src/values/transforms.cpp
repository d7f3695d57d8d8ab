#include "values/transforms.hpp"

#include <charconv>
#include <cmath>

#include "scan/ascii.hpp"

namespace values {
namespace {

struct StepName {
  std::string_view name;
  Chain::Op op;
  int arguments;  // -1: none or one
};

constexpr StepName kSteps[] = {
    {"re", Chain::Op::re, 1},          {"re_all", Chain::Op::re_all, 1},
    {"replace", Chain::Op::replace, 2}, {"trim", Chain::Op::trim, 0},
    {"lower", Chain::Op::lower, 0},    {"upper", Chain::Op::upper, 0},
    {"split", Chain::Op::split, 1},    {"join", Chain::Op::join, 1},
    {"number", Chain::Op::number, -1}, {"int", Chain::Op::integer, 0},
    {"default", Chain::Op::fallback, 1},
};

constexpr std::string_view kStepList =
    "re(P), re_all(P), replace(P, W), trim, lower, upper, split(S), join(S), number, int, "
    "default(V)";

bool is_name_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Reads the steps' text, keeping the position for faults.
class Reader {
 public:
  Reader(std::string_view text, TransformError& error) : text_(text), error_(error) {}

  std::optional<std::vector<Chain::Step>> steps() {
    std::vector<Chain::Step> steps;
    while (true) {
      skip_blanks();
      const std::size_t name_at = at_;
      while (at_ < text_.size() && is_name_char(text_[at_])) ++at_;
      const std::string_view name = text_.substr(name_at, at_ - name_at);
      if (name.empty()) return fail(name_at, "expected a transform: " + std::string(kStepList));
      const StepName* known = nullptr;
      for (const StepName& step : kSteps) {
        if (step.name == name) known = &step;
      }
      if (known == nullptr) {
        return fail(name_at, "unknown transform '" + std::string(name) + "': " +
                                 std::string(kStepList));
      }
      std::vector<std::string> arguments;
      skip_blanks();
      if (at_ < text_.size() && text_[at_] == '(') {
        ++at_;
        if (!read_arguments(arguments)) return std::nullopt;
      }
      const bool fits = known->arguments < 0 ? arguments.size() <= 1
                                             : static_cast<int>(arguments.size()) == known->arguments;
      if (!fits) {
        return fail(name_at, std::string(name) + " takes " +
                                 (known->arguments < 0 ? std::string("one argument or none")
                                  : known->arguments == 0 ? std::string("no argument")
                                  : std::to_string(known->arguments) +
                                        (known->arguments == 1 ? " argument" : " arguments")));
      }
      Chain::Step step{known->op, std::nullopt, {}};
      if (known->op == Chain::Op::re || known->op == Chain::Op::re_all ||
          known->op == Chain::Op::replace) {
        pattern::PatternError fault;
        step.pattern = pattern::Pattern::compile(arguments[0], fault);
        if (!step.pattern) return fail(name_at, "pattern of " + std::string(name) + ": " +
                                                   fault.message);
        if (known->op == Chain::Op::replace) {
          if (const std::optional<std::string> bad = step.pattern->replacement_fault(arguments[1])) {
            return fail(name_at, "replacement of replace: " + *bad);
          }
          step.argument = arguments[1];
        }
      } else if (known->op == Chain::Op::number) {
        step.argument = arguments.empty() ? "." : arguments[0];
        if (step.argument != "." && step.argument != ",") {
          return fail(name_at, "number takes '.' or ',' as its decimal separator");
        }
      } else if (!arguments.empty()) {
        step.argument = arguments[0];
      }
      steps.push_back(std::move(step));
      skip_blanks();
      if (at_ == text_.size()) return steps;
      if (text_.substr(at_, 2) != "|>") return fail(at_, "expected |> before the next transform");
      at_ += 2;
    }
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  std::nullopt_t fail(std::size_t at, std::string message) {
    error_ = TransformError{at + 1, std::move(message)};
    return std::nullopt;
  }

  // Quoted arguments separated by commas, up to the closing parenthesis.
  bool read_arguments(std::vector<std::string>& arguments) {
    skip_blanks();
    if (at_ < text_.size() && text_[at_] == ')') {
      ++at_;
      return true;
    }
    while (true) {
      skip_blanks();
      if (at_ == text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) {
        fail(at_, "expected a quoted argument");
        return false;
      }
      const char quote = text_[at_];
      const std::size_t open = at_++;
      std::string value;
      while (at_ < text_.size() && text_[at_] != quote) {
        if (text_[at_] == '\\' && at_ + 1 < text_.size() &&
            (text_[at_ + 1] == quote || text_[at_ + 1] == '\\')) {
          ++at_;
        }
        value += text_[at_++];
      }
      if (at_ == text_.size()) {
        fail(open, "the quote is not closed");
        return false;
      }
      ++at_;
      arguments.push_back(std::move(value));
      skip_blanks();
      if (at_ < text_.size() && text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (at_ < text_.size() && text_[at_] == ')') {
        ++at_;
        return true;
      }
      fail(at_, "expected , or ) after an argument");
      return false;
    }
  }

  std::string_view text_;
  TransformError& error_;
  std::size_t at_ = 0;
};

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// The separators a number's groups of digits may have: comma, full stop, apostrophes, blanks,
// no-break and thin spaces (the decimal separator aside).
std::size_t group_separator(std::string_view text, std::size_t at, char decimal) {
  const char c = text[at];
  if ((c == ',' || c == '.' || c == '\'' || c == ' ') && c != decimal) return 1;
  for (std::string_view mark : {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x99", "\xE2\x80\x89"}) {
    if (text.substr(at).starts_with(mark)) return mark.size();
  }
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Value map_scalars(const Value& value, const Chain::Step& step);

Value apply_step(const Value& value, const Chain::Step& step) {
  if (step.op == Chain::Op::fallback) {
    if (value.kind == Value::Kind::null) return Value::of_text(step.argument);
    if (value.kind != Value::Kind::array) return value;
  }
  if (step.op == Chain::Op::join && value.kind == Value::Kind::array) {
    std::string joined;
    bool first = true;
    for (const Value& item : value.items) {
      if (item.kind == Value::Kind::null) continue;
      if (!first) joined += step.argument;
      first = false;
      joined += item.text;
    }
    return Value::of_text(std::move(joined));
  }
  if (value.kind == Value::Kind::array) {
    Value out{Value::Kind::array, {}, {}};
    for (const Value& item : value.items) {
      Value mapped = map_scalars(item, step);
      if (mapped.kind == Value::Kind::array) {
        for (Value& part : mapped.items) out.items.push_back(std::move(part));
      } else {
        out.items.push_back(std::move(mapped));
      }
    }
    return out;
  }
  return map_scalars(value, step);
}

// One step on a scalar: a text or a number (taken as its text), null passed on.
Value map_scalars(const Value& value, const Chain::Step& step) {
  if (value.kind == Value::Kind::null) {
    return step.op == Chain::Op::fallback ? Value::of_text(step.argument) : Value{};
  }
  const std::string& text = value.text;
  switch (step.op) {
    case Chain::Op::re: {
      std::optional<std::string> found = step.pattern->first(text);
      return found ? Value::of_text(std::move(*found)) : Value{};
    }
    case Chain::Op::re_all: {
      Value out{Value::Kind::array, {}, {}};
      for (std::string& found : step.pattern->all(text)) out.items.push_back(Value::of_text(found));
      return out;
    }
    case Chain::Op::replace: return Value::of_text(step.pattern->replace_all(text, step.argument));
    case Chain::Op::trim: return Value::of_text(trimmed(text));
    case Chain::Op::lower:
    case Chain::Op::upper: {
      std::string out = text;
      for (char& c : out) {
        c = step.op == Chain::Op::lower ? scan::ascii_lower(c)
            : (c >= 'a' && c <= 'z')    ? static_cast<char>(c - 'a' + 'A')
                                        : c;
      }
      return Value::of_text(std::move(out));
    }
    case Chain::Op::split: {
      Value out{Value::Kind::array, {}, {}};
      if (step.argument.empty()) {
        out.items.push_back(Value::of_text(text));
        return out;
      }
      std::size_t at = 0;
      while (true) {
        const std::size_t next = text.find(step.argument, at);
        out.items.push_back(Value::of_text(text.substr(at, next - at)));
        if (next == std::string::npos) break;
        at = next + step.argument.size();
      }
      return out;
    }
    case Chain::Op::join: return value;
    case Chain::Op::number:
    case Chain::Op::integer: {
      const char decimal = step.op == Chain::Op::integer ? '.' : step.argument[0];
      std::optional<std::string> number =
          value.kind == Value::Kind::number && step.op == Chain::Op::number
              ? std::optional<std::string>(text)
              : number_in(text, decimal, step.op == Chain::Op::integer);
      if (!number) return Value{};
      return Value{Value::Kind::number, std::move(*number), {}};
    }
    case Chain::Op::fallback: return value;
  }
  return value;
}

}  // namespace

std::size_t transforms_start(std::string_view text) {
  char quote = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      ++i;
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    } else if (depth == 0 && c == '|' && i + 1 < text.size() && text[i + 1] == '>' && i > 0 &&
               is_blank(text[i - 1])) {
      return i;
    }
  }
  return std::string_view::npos;
}

std::optional<Chain> Chain::parse(std::string_view text, TransformError& error) {
  Reader reader(text, error);
  std::optional<std::vector<Step>> steps = reader.steps();
  if (!steps) return std::nullopt;
  Chain chain;
  chain.steps_ = std::move(*steps);
  return chain;
}

Value Chain::apply(Value value) const {
  for (const Step& step : steps_) value = apply_step(value, step);
  return value;
}

std::string_view Chain::nulled_by(Value value) const {
  if (value.is_null()) return {};
  for (const Step& step : steps_) {
    value = apply_step(value, step);
    if (value.is_null()) {
      for (const StepName& known : kSteps) {
        if (known.op == step.op) return known.name;
      }
    }
  }
  return {};
}

std::optional<std::string> number_in(std::string_view text, char decimal, bool whole) {
  std::size_t at = 0;
  while (at < text.size() && !is_digit(text[at])) ++at;
  if (at == text.size()) return std::nullopt;
  // A minus sign (or U+2212) just before the digits, a blank between allowed.
  bool negative = false;
  {
    std::size_t back = at;
    while (back > 0 && text[back - 1] == ' ') --back;
    if (back > 0 && text[back - 1] == '-') negative = true;
    if (back >= 3 && text.substr(back - 3, 3) == "\xE2\x88\x92") negative = true;
  }
  std::string digits = negative ? "-" : "";
  bool fraction = false;
  while (at < text.size()) {
    if (is_digit(text[at])) {
      digits += text[at++];
      continue;
    }
    if (!fraction && text[at] == decimal && at + 1 < text.size() && is_digit(text[at + 1])) {
      fraction = true;
      if (whole) break;
      digits += '.';
      ++at;
      continue;
    }
    const std::size_t separator = fraction ? 0 : group_separator(text, at, decimal);
    if (separator > 0 && at + separator < text.size() && is_digit(text[at + separator])) {
      at += separator;
      continue;
    }
    break;
  }
  // As JSON writes it: no leading zeros, no trailing zeros after the point, not "-0".
  std::string_view number = digits;
  const bool minus = number.starts_with('-');
  if (minus) number.remove_prefix(1);
  std::string integer(number.substr(0, number.find('.')));
  std::string decimals = number.find('.') == std::string_view::npos
                             ? std::string()
                             : std::string(number.substr(number.find('.') + 1));
  while (integer.size() > 1 && integer.front() == '0') integer.erase(0, 1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  std::string out = integer;
  if (!decimals.empty()) out += "." + decimals;
  if (minus && out != "0") out.insert(0, "-");
  return out;
}

}  // namespace values
