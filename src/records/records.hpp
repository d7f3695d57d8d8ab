#pragma once
// The description records: plain values with deep copy. A moved-from record reads as a default
// record (every text empty, every list empty).

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace records {

// One extraction: the enclosing elements to look in, the elements to take inside them, their
// tests, and the list that receives the results. An empty text means "no filter" or "not read".
struct Descriptor {
  std::string name;                // label only
  std::string html_tag;            // tag of the elements taken, beneath each context element
  std::string html_context_tag;    // tag of the enclosing elements, beneath the root
  std::string html_context_attrs;  // attribute an enclosing element must carry; empty: any
  std::string html_context_key;    // text its value must contain; empty: any value
  std::string contains_string;     // text a taken element's text must contain (decides alone)
  std::string aattrs;              // attribute a taken element must carry
  std::string attrs_key;           // text its value must contain; empty: the value is taken
  std::vector<std::string> content;  // results, in the order found

  Descriptor() = default;
  Descriptor(const Descriptor&) = default;
  Descriptor& operator=(const Descriptor&) = default;
  Descriptor(Descriptor&& other) noexcept;
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor() = default;

  bool operator==(const Descriptor&) const = default;
};

// The text fields of a Descriptor by name, in the order of its text form; each reader and writer
// of the fields walks this table. `content` is the list that follows them.
struct DescriptorField {
  std::string_view name;
  std::string Descriptor::*member;
};

inline constexpr std::array kDescriptorFields = {
    DescriptorField{"name", &Descriptor::name},
    DescriptorField{"html_tag", &Descriptor::html_tag},
    DescriptorField{"html_context_tag", &Descriptor::html_context_tag},
    DescriptorField{"html_context_attrs", &Descriptor::html_context_attrs},
    DescriptorField{"html_context_key", &Descriptor::html_context_key},
    DescriptorField{"contains_string", &Descriptor::contains_string},
    DescriptorField{"aattrs", &Descriptor::aattrs},
    DescriptorField{"attrs_key", &Descriptor::attrs_key},
};
inline constexpr std::string_view kContentField = "content";

struct Entry {
  std::vector<Descriptor> desc;

  Entry() = default;
  Entry(const Entry&) = default;
  Entry& operator=(const Entry&) = default;
  Entry(Entry&& other) noexcept;
  Entry& operator=(Entry&& other) noexcept;
  ~Entry() = default;

  bool operator==(const Entry&) const = default;
};

}  // namespace records
