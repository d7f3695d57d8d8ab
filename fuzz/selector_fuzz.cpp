// Selector text through the selector compiler, and what compiles matched over a small page.
// The input is the selector text, or the selector text, a NUL byte and the page. Checks that
// compiling never fails other than with a SyntaxError inside the text, and that select_all over
// the document and over the body finds, in tree order and once each, exactly the elements
// below the scope that matches() accepts, with select_first the first of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dom/node.hpp"
#include "fuzz_check.hpp"
#include "html/tree_builder.hpp"
#include "selectors/selector.hpp"

namespace {

constexpr std::string_view kPage = R"(<!DOCTYPE html><html lang=en><body id=b class="x Y">
<div id=d class=card><p id=p1 class="a b">one <b>two</b> three</p><p lang=de-DE>zwei</p>
<span> </span><p><!--c--></p></div><ul><li class=a>1<li>2<li class=a>3<li>4</ul>
<a href=http://x/ rel=NoFollow hreflang=en-US>l</a><a>m</a><form><input type=checkbox checked>
<input type=RADIO required><input type=hidden required><select><option selected>1<optgroup
disabled><option>2</optgroup></select><fieldset disabled><legend><input></legend><input>
</fieldset></form><svg viewBox="0 0 1 1" xml:lang=fr><foreignObject><div id=f></div>
</foreignObject><rect class=Y /></svg><template><p class=card>t</p></template>
<section><h2>T</h2><p lang="">v</p></section></body></html>)";

void check_scope(const selectors::SelectorList& list, const dom::Node& scope,
                 const std::unordered_map<const dom::Node*, std::size_t>& order) {
  std::vector<const dom::Node*> found;
  list.select_all(scope, found);
  std::vector<const dom::Node*> expected;
  for (const dom::Node* node = dom::next_in_tree_order(&scope, &scope); node != nullptr;
       node = dom::next_in_tree_order(node, &scope)) {
    if (node->is_element() && list.matches(*node, &scope)) expected.push_back(node);
  }
  FUZZ_CHECK(found == expected);
  for (std::size_t i = 1; i < found.size(); ++i) {
    FUZZ_CHECK(order.at(found[i - 1]) < order.at(found[i]));
  }
  FUZZ_CHECK(list.select_first(scope) == (found.empty() ? nullptr : found.front()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t split = input.find('\0');
  const std::string text(input.substr(0, split));
  const std::string page(split == std::string_view::npos ? kPage : input.substr(split + 1));

  selectors::SyntaxError error;
  const auto list = selectors::SelectorList::compile(text, error);
  if (!list) {
    FUZZ_CHECK(error.position <= text.size());
    FUZZ_CHECK(!error.message.empty());
    return 0;
  }
  FUZZ_CHECK(list->text() == text);
  for (std::size_t i = 0; i < list->compound_count(); ++i) {
    const std::string_view compound = list->compound_text(i);
    FUZZ_CHECK(compound.data() >= list->text().data() &&
               compound.data() + compound.size() <= list->text().data() + text.size());
  }

  dom::Document document;
  html::parse_document(page, document);
  std::unordered_map<const dom::Node*, std::size_t> order;
  const dom::Node* root = document.document();
  const dom::Node* body = nullptr;
  for (const dom::Node* node = root; node != nullptr; node = dom::next_in_tree_order(node, root)) {
    order.emplace(node, order.size());
    if (body == nullptr && node->is_html("body")) body = node;
  }
  check_scope(*list, *root, order);
  if (body != nullptr) check_scope(*list, *body, order);
  return 0;
}
