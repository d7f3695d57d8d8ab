#include "records/records.hpp"

#include <gtest/gtest.h>

namespace {

using records::Descriptor;
using records::Entry;

Descriptor filled(const std::string& name) {
  Descriptor d;
  d.name = name;
  d.html_tag = "p";
  d.html_context_tag = "div";
  d.html_context_attrs = "class";
  d.html_context_key = "k";
  d.contains_string = "c";
  d.aattrs = "a";
  d.attrs_key = "ak";
  d.content = {"one", "two"};
  return d;
}

TEST(Records, CopiesAreIndependent) {
  Entry original;
  original.desc.push_back(filled("x"));
  Entry copy = original;
  copy.desc[0].content.push_back("added to copy");
  original.desc[0].content.push_back("added to original");
  EXPECT_EQ(copy.desc[0].content, (std::vector<std::string>{"one", "two", "added to copy"}));
  EXPECT_EQ(original.desc[0].content,
            (std::vector<std::string>{"one", "two", "added to original"}));
}

TEST(Records, MoveLeavesADefaultRecord) {
  Descriptor source = filled("x");
  Descriptor moved(std::move(source));
  EXPECT_EQ(source, Descriptor{});
  EXPECT_EQ(moved, filled("x"));
  Descriptor assigned;
  assigned = std::move(moved);
  EXPECT_EQ(moved, Descriptor{});
  EXPECT_EQ(assigned, filled("x"));

  Entry entry;
  entry.desc.push_back(filled("y"));
  Entry taken = std::move(entry);
  EXPECT_TRUE(entry.desc.empty());
  ASSERT_EQ(taken.desc.size(), 1u);
}

TEST(Records, AssigningACopyReplacesAllOldDescriptors) {
  Entry longer;
  for (const char* name : {"a", "b", "c"}) longer.desc.push_back(filled(name));
  Entry shorter;
  shorter.desc.push_back(filled("z"));
  Entry destination = longer;
  destination = shorter;
  EXPECT_EQ(destination, shorter);
  destination = longer;
  ASSERT_EQ(destination.desc.size(), 3u);
  EXPECT_EQ(destination.desc[2].name, "c");
}

}  // namespace
