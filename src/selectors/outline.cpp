// Reads a Program into its Outline: one pass over the top-level list's complex selectors.
#include "selectors/outline.hpp"

#include "selectors/program.hpp"

namespace selectors {

namespace {

OutlineCombinator outline_combinator(detail::Combinator combinator) noexcept {
  switch (combinator) {
    case detail::Combinator::descendant: return OutlineCombinator::descendant;
    case detail::Combinator::child: return OutlineCombinator::child;
    case detail::Combinator::next_sibling: return OutlineCombinator::next_sibling;
    case detail::Combinator::subsequent_sibling: return OutlineCombinator::subsequent_sibling;
  }
  return OutlineCombinator::descendant;
}

OutlineAttribute::Operator outline_operator(detail::AttributeOperator op) noexcept {
  using Op = OutlineAttribute::Operator;
  switch (op) {
    case detail::AttributeOperator::exists: return Op::exists;
    case detail::AttributeOperator::equals: return Op::equals;
    case detail::AttributeOperator::includes: return Op::includes;
    case detail::AttributeOperator::dash_match: return Op::dash_match;
    case detail::AttributeOperator::prefix: return Op::prefix;
    case detail::AttributeOperator::suffix: return Op::suffix;
    case detail::AttributeOperator::substring: return Op::substring;
  }
  return Op::exists;
}

}  // namespace

Outline SelectorList::outline() const {
  const detail::Program& program = *program_;
  const std::string_view text = program.text;
  Outline result;
  for (const std::uint32_t index : program.lists[program.top].complexes) {
    const detail::Complex& complex = program.complexes[index];
    OutlineComplex& out = result.complexes.emplace_back();
    // Stored right to left: compounds[first] is the subject.
    for (std::uint32_t i = complex.count; i-- > 0;) {
      const detail::Compound& compound = program.compounds[complex.first + i];
      OutlineCompound& part = out.compounds.emplace_back();
      part.text = std::string(text.substr(compound.position, compound.end - compound.position));
      part.combinator = i + 1 == complex.count ? OutlineCombinator::none
                                               : outline_combinator(compound.combinator);
      if (!compound.any_type) part.type = compound.lower_type_name;
      for (const detail::SimpleTest& test : compound.tests) {
        switch (test.kind) {
          case detail::SimpleTest::Kind::id: part.ids.push_back(test.text); break;
          case detail::SimpleTest::Kind::class_name: part.classes.push_back(test.text); break;
          case detail::SimpleTest::Kind::attribute: {
            const detail::AttributeTest& attribute = program.attributes[test.index];
            OutlineAttribute& simple = part.attributes.emplace_back();
            simple.name = attribute.name;
            simple.op = outline_operator(attribute.op);
            simple.value = attribute.value;
            simple.case_insensitive = attribute.value_case == detail::ValueCase::insensitive;
            simple.case_sensitive = attribute.value_case == detail::ValueCase::sensitive;
            break;
          }
          case detail::SimpleTest::Kind::pseudo: ++part.pseudo_classes; break;
        }
      }
    }
    const detail::Compound& last = program.compounds[complex.first];
    out.text = std::string(text.substr(complex.position, last.end - complex.position));
  }
  return result;
}

Outline outline(const SelectorList& list) { return list.outline(); }

std::string_view combinator_text(OutlineCombinator combinator) noexcept {
  switch (combinator) {
    case OutlineCombinator::none: return "";
    case OutlineCombinator::descendant: return " ";
    case OutlineCombinator::child: return " > ";
    case OutlineCombinator::next_sibling: return " + ";
    case OutlineCombinator::subsequent_sibling: return " ~ ";
  }
  return "";
}

}  // namespace selectors
