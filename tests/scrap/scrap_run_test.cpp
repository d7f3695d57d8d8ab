// The run of scrap from page text to the printed result, through real markup.
#include "scrap/scrap_run.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

std::string printed_for(std::string page) {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&bytes, &size);
  scrap_run::print_extraction(std::move(page), stream);
  std::fclose(stream);
  std::string result(bytes, size);
  std::free(bytes);
  return result;
}

std::string entry_line(std::string_view content) {
  return R"((desc: @[(name: "test", html_tag: "p", html_context_tag: "div", )"
         R"(html_context_attrs: "class", html_context_key: "css-19re50j", contains_string: "", )"
         R"(aattrs: "class", attrs_key: "css-svet6u", content: @[)" +
         std::string(content) + "])])\n";
}

std::string descriptor_line() {
  return R"(descriptor 0 content: (name: "test", html_tag: "p", html_context_tag: "div", )"
         R"(html_context_attrs: "class", html_context_key: "css-19re50j", contains_string: "", )"
         R"(aattrs: "class", attrs_key: "css-svet6u", content: @[]))"
         "\n";
}

TEST(ScrapRun, PrintsEntryTraceAndResultForAPage) {
  struct Case {
    std::string_view name;
    std::string page;
    std::string trace;  // between the descriptor line and the result
    std::string_view content;
  };
  const Case cases[] = {
      {"a listing with one matching item among others",
       "<!DOCTYPE html>\n<html><body><div class=\"css-19re50j a\">"
       "<p class=\"css-svet6u\">3 Zimmer</p><p>x</p></div></body></html>",
       "1\n2\nc.attrs[key]: css-19re50j a\ncontext_key_ MATCH\n"
       "----------CONTEXT RESULT\n"
       "@[<div class=\"css-19re50j a\">\n"
       "  <p class=\"css-svet6u\">3 Zimmer</p>\n"
       "  <p>x</p>\n"
       "</div>]\n"
       "found key [class] in : <p class=\"css-svet6u\">3 Zimmer</p>\n"
       "value: css-svet6u\n"
       "KEY_MATCH\n",
       R"("3 Zimmer")"},
      {"entities and white space are kept in the gathered text",
       "<div><div class='css-19re50j'>\n<p class=css-svet6u>2&nbsp;Zi &amp;\tK\xC3\xBC"
       "che</p></div></div>",
       "1\n2\nc.attrs[key]: css-19re50j\ncontext_key_ MATCH\n"
       "----------CONTEXT RESULT\n"
       "@[<div class=\"css-19re50j\">\n"
       "<p class=\"css-svet6u\">2\xC2\xA0Zi &amp;\tK\xC3\xBC" "che</p></div>]\n"
       "found key [class] in : <p class=\"css-svet6u\">2\xC2\xA0Zi &amp;\tK\xC3\xBC"
       "che</p>\n"
       "value: css-svet6u\n"
       "KEY_MATCH\n",
       "\"2\xC2\xA0Zi &\\tK\xC3\xBC" "che\""},
      {"the root element itself is never a context",
       "<div class='css-19re50j'><p class='css-svet6u'>x</p></div>",
       "0\n----------CONTEXT RESULT\n@[]\n", ""},
      {"a page that is only text",
       "just text", "0\n----------CONTEXT RESULT\n@[]\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printed_for(c.page), entry_line("") + "###########\n" + descriptor_line() +
                                       c.trace + entry_line(c.content));
  }
}

}  // namespace
