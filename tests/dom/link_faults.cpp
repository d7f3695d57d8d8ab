#include "test_trees.hpp"

#include <vector>

namespace dom::testing {

std::string link_faults(const Node& root) {
  std::string faults;
  auto fault = [&faults](const Node& node, std::string_view what) {
    faults += std::string(node.local_name().empty() ? node.data() : node.local_name());
    faults += ": ";
    faults += what;
    faults += '\n';
  };
  std::vector<const Node*> containers{&root};
  while (!containers.empty()) {
    const Node* parent = containers.back();
    containers.pop_back();
    if (const Node* content = parent->template_content()) {
      if (content->template_host() != parent) fault(*parent, "content leads to another host");
      if (content->parent() != nullptr) fault(*parent, "content has a parent");
      containers.push_back(content);
    }
    if (parent->first_child() == nullptr && parent->last_child() != nullptr) {
      fault(*parent, "a last child without a first");
    }
    const Node* previous = nullptr;
    for (const Node* child = parent->first_child(); child != nullptr;
         child = child->next_sibling()) {
      if (child->parent() != parent) fault(*child, "parent link to another node");
      if (child->previous_sibling() != previous) fault(*child, "previous link disagrees");
      if (child == parent || child == &root) {
        fault(*child, "a cycle");
        return faults;
      }
      if (child->first_child() != nullptr || child->template_content() != nullptr) {
        containers.push_back(child);
      }
      previous = child;
    }
    if (parent->last_child() != previous) fault(*parent, "last child is not the last");
  }
  return faults;
}

}  // namespace dom::testing
