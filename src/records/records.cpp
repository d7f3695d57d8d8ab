#include "records/records.hpp"

#include <utility>

namespace records {

// Each field is taken and left empty, so a moved-from record reads as a default one.
Descriptor::Descriptor(Descriptor&& other) noexcept
    : content(std::exchange(other.content, {})) {
  for (const DescriptorField& field : kDescriptorFields) {
    this->*field.member = std::exchange(other.*field.member, {});
  }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    for (const DescriptorField& field : kDescriptorFields) {
      this->*field.member = std::exchange(other.*field.member, {});
    }
    content = std::exchange(other.content, {});
  }
  return *this;
}

Entry::Entry(Entry&& other) noexcept : desc(std::exchange(other.desc, {})) {}

Entry& Entry::operator=(Entry&& other) noexcept {
  if (this != &other) desc = std::exchange(other.desc, {});
  return *this;
}

}  // namespace records
