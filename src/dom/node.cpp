#include "dom/node.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/arena.hpp"
#include "support/failure.hpp"

namespace dom {

static_assert(sizeof(Node) == 40 && sizeof(detail::ElementNode) == 72 &&
                  sizeof(detail::TemplateNode) == 80 && sizeof(detail::DoctypeNode) == 72 &&
                  sizeof(detail::RootNode) == 72 && sizeof(Attribute) == 40,
              "the node sizes that node.hpp states (on 64-bit targets)");
static_assert(std::is_trivially_destructible_v<detail::TemplateNode> &&
                  std::is_trivially_destructible_v<detail::DoctypeNode> &&
                  std::is_trivially_destructible_v<detail::RootNode> &&
                  std::is_trivially_destructible_v<Attribute>,
              "the arena destroys nothing one by one");

namespace detail {

namespace {

struct NameKey {
  AttributeNamespace name_space;
  std::string_view name;
  bool operator==(const NameKey&) const = default;
};

struct NameKeyHash {
  std::size_t operator()(const NameKey& key) const noexcept {
    return std::hash<std::string_view>()(key.name) ^ static_cast<std::size_t>(key.name_space);
  }
};

}  // namespace

// The position of each attribute name of an element (the first of a name), built when
// attributes are merged into an element that has many (in practice `html` and `body` only).
struct NameIndex {
  const Node* element;
  std::unordered_map<NameKey, std::uint32_t, NameKeyHash> positions;
};

struct DocumentStorage {
  support::Arena arena;
  RootNode* document = nullptr;
  std::vector<std::unique_ptr<NameIndex>> indexes;

  NameIndex* index_of(const Node* element) noexcept {
    for (auto& index : indexes) {
      if (index->element == element) return index.get();
    }
    return nullptr;
  }
};

}  // namespace detail

namespace {

// Up to this many attributes, a lookup by name scans them instead of building an index.
constexpr std::uint32_t kIndexThreshold = 16;

std::uint32_t checked_length(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) {
    support::raise(support::FailureKind::ValueError, "text longer than 4 GiB in one node");
  }
  return static_cast<std::uint32_t>(size);
}

template <typename T, typename... Args>
T* make(support::Arena& arena, Args&&... args) {
  return new (arena.allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
}

void require_parent(const Node* parent) {
  if (parent->kind() != NodeKind::element && parent->kind() != NodeKind::document &&
      parent->kind() != NodeKind::fragment) {
    support::raise(support::FailureKind::ValueError, "a node of this kind has no children");
  }
}

void require_child(const Node* child) {
  if (child->kind() == NodeKind::document || child->kind() == NodeKind::fragment) {
    support::raise(support::FailureKind::ValueError, "a document or fragment cannot be a child");
  }
}

detail::ElementNode* element_of(Node* node) {
  if (!node->is_element()) {
    support::raise(support::FailureKind::ValueError, "attributes belong to elements only");
  }
  return static_cast<detail::ElementNode*>(node);
}

}  // namespace

std::string_view Attribute::prefix() const noexcept {
  switch (name_space) {
    case AttributeNamespace::none: return {};
    case AttributeNamespace::xlink: return "xlink";
    case AttributeNamespace::xml: return "xml";
    case AttributeNamespace::xmlns: return name == "xmlns" ? std::string_view() : "xmlns";
  }
  return {};
}

Document::Document() : storage_(std::make_unique<detail::DocumentStorage>()) {
  storage_->document = make<detail::RootNode>(storage_->arena, NodeKind::document);
}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

Node* Document::document() noexcept { return storage_->document; }
const Node* Document::document() const noexcept { return storage_->document; }
void Document::set_quirks_mode(QuirksMode mode) noexcept { storage_->document->mode = mode; }

Node* Document::create_element(Namespace name_space, std::string_view local_name,
                               tags::TagId tag_id, std::span<const Attribute> attributes) {
  checked_length(local_name.size());
  support::Arena& arena = storage_->arena;
  detail::ElementNode* element;
  if (name_space == Namespace::html && local_name == "template") {
    auto* node = make<detail::TemplateNode>(arena, local_name);
    node->content = make<detail::RootNode>(arena, NodeKind::fragment);
    node->content->host = node;
    element = node;
  } else {
    element = make<detail::ElementNode>(arena, name_space, std::uint8_t{0}, local_name);
  }
  element->tag_id_ = tag_id;
  if (!attributes.empty()) {
    const std::uint32_t count = checked_length(attributes.size());
    element->attributes = arena.allocate_array<Attribute>(count);
    std::uninitialized_copy(attributes.begin(), attributes.end(), element->attributes);
    element->attribute_count = count;
    element->attribute_capacity = count;
  }
  return element;
}

Node* Document::create_text(std::string_view data) {
  checked_length(data.size());
  return new (storage_->arena.allocate(sizeof(Node), alignof(Node)))
      Node(NodeKind::text, 0, data);
}

Node* Document::create_comment(std::string_view data) {
  checked_length(data.size());
  return new (storage_->arena.allocate(sizeof(Node), alignof(Node)))
      Node(NodeKind::comment, 0, data);
}

Node* Document::create_doctype(std::optional<std::string_view> name,
                               std::optional<std::string_view> public_id,
                               std::optional<std::string_view> system_id) {
  const std::uint8_t present = (name ? detail::kHasName : 0) |
                               (public_id ? detail::kHasPublicId : 0) |
                               (system_id ? detail::kHasSystemId : 0);
  checked_length(name.value_or("").size());
  return make<detail::DoctypeNode>(storage_->arena, present, name.value_or(""),
                                   public_id.value_or(""), system_id.value_or(""));
}

Node* Document::create_fragment() {
  return make<detail::RootNode>(storage_->arena, NodeKind::fragment);
}

void Document::append_child(Node* parent, Node* child) { insert_before(parent, child, nullptr); }

void Document::insert_before(Node* parent, Node* child, Node* reference) {
  require_parent(parent);
  require_child(child);
  if (child == reference) return;  // already in place
  if (reference != nullptr && reference->parent_ != parent) {
    support::raise(support::FailureKind::ValueError, "the reference node is not a child");
  }
  remove(child);
  auto* container = static_cast<detail::ParentNode*>(parent);
  Node* before = reference != nullptr ? reference->previous_ : container->last_child;
  child->parent_ = parent;
  child->previous_ = before;
  child->next_ = reference;
  (before != nullptr ? before->next_ : container->first_child) = child;
  (reference != nullptr ? reference->previous_ : container->last_child) = child;
}

void Document::remove(Node* child) noexcept {
  Node* parent = child->parent_;
  if (parent == nullptr) return;
  auto* container = static_cast<detail::ParentNode*>(parent);
  (child->previous_ != nullptr ? child->previous_->next_ : container->first_child) = child->next_;
  (child->next_ != nullptr ? child->next_->previous_ : container->last_child) = child->previous_;
  child->parent_ = child->previous_ = child->next_ = nullptr;
}

void Document::move_children(Node* from, Node* to) {
  require_parent(from);
  require_parent(to);
  if (from == to) return;
  auto* source = static_cast<detail::ParentNode*>(from);
  auto* target = static_cast<detail::ParentNode*>(to);
  Node* first = source->first_child;
  if (first == nullptr) return;
  for (Node* node = first; node != nullptr; node = node->next_) node->parent_ = to;
  first->previous_ = target->last_child;
  (target->last_child != nullptr ? target->last_child->next_ : target->first_child) = first;
  target->last_child = source->last_child;
  source->first_child = source->last_child = nullptr;
}

Node* Document::clone(const Node* node) {
  const auto shallow = [this](const Node* original) -> Node* {
    switch (original->kind()) {
      case NodeKind::element:
        return create_element(original->name_space(), original->local_name(),
                              original->tag_id(), original->attributes());
      case NodeKind::text: return create_text(original->data());
      case NodeKind::comment: return create_comment(original->data());
      case NodeKind::doctype:
        return create_doctype(original->doctype_name(), original->public_id(),
                              original->system_id());
      case NodeKind::fragment: return create_fragment();
      case NodeKind::document: break;
    }
    support::raise(support::FailureKind::ValueError, "a document node cannot be copied");
  };
  Node* copy = shallow(node);
  // Each pair is an original that has children and its copy, whose children are still to make.
  std::vector<std::pair<const Node*, Node*>> pending{{node, copy}};
  while (!pending.empty()) {
    const auto [original, into] = pending.back();
    pending.pop_back();
    if (const Node* content = original->template_content()) {
      pending.emplace_back(content, into->template_content());
    }
    for (const Node* child = original->first_child(); child != nullptr;
         child = child->next_sibling()) {
      Node* child_copy = shallow(child);
      append_child(into, child_copy);
      if (child->first_child() != nullptr || child->template_content() != nullptr) {
        pending.emplace_back(child, child_copy);
      }
    }
  }
  return copy;
}

Node* Document::insert_text(Node* parent, Node* reference, std::string_view text) {
  require_parent(parent);
  if (reference != nullptr && reference->parent_ != parent) {
    support::raise(support::FailureKind::ValueError, "the reference node is not a child");
  }
  Node* before =
      reference != nullptr ? reference->previous_ : parent->last_child();
  if (before == nullptr || before->kind_ != NodeKind::text) {
    Node* node = create_text(text);
    insert_before(parent, node, reference);
    return node;
  }
  if (text.empty()) return before;
  const std::uint32_t length = checked_length(std::size_t{before->length_} + text.size());
  if ((before->bits_ & detail::kOwnedText) == 0 && before->data_ + before->length_ == text.data()) {
    before->length_ = length;  // the next stretch of the same bytes
    return before;
  }
  own_text(before, text);
  return before;
}

// Appends `more` to the text node's own buffer, moving its text into one first, and doubling
// the buffer whenever it is full. The buffer's capacity precedes it in the arena.
std::string_view Document::own_text(Node* node, std::string_view more) {
  support::Arena& arena = storage_->arena;
  const std::size_t length = std::size_t{node->length_} + more.size();
  constexpr std::size_t kHeader = sizeof(std::uint32_t);
  if ((node->bits_ & detail::kOwnedText) != 0) {
    char* buffer = const_cast<char*>(node->data_);
    std::uint32_t capacity;
    std::memcpy(&capacity, buffer - kHeader, kHeader);
    if (length > capacity) {
      const std::size_t wanted = std::max<std::size_t>(
          length, std::min<std::size_t>(std::size_t{capacity} * 2,
                                        std::numeric_limits<std::uint32_t>::max()));
      if (arena.extend(buffer - kHeader, kHeader + capacity, kHeader + wanted)) {
        capacity = checked_length(wanted);
        std::memcpy(buffer - kHeader, &capacity, kHeader);
      } else {
        capacity = 0;  // a new buffer below
      }
    }
    if (length <= capacity) {
      std::memcpy(buffer + node->length_, more.data(), more.size());
      node->length_ = static_cast<std::uint32_t>(length);
      return node->text();
    }
  }
  const std::uint32_t capacity = checked_length(std::max<std::size_t>(
      {length, std::min<std::size_t>(length * 2, std::numeric_limits<std::uint32_t>::max()),
       std::size_t{32}}));
  char* header = static_cast<char*>(arena.allocate(kHeader + capacity, alignof(std::uint32_t)));
  std::memcpy(header, &capacity, kHeader);
  char* buffer = header + kHeader;
  if (node->length_ != 0) std::memcpy(buffer, node->data_, node->length_);
  std::memcpy(buffer + node->length_, more.data(), more.size());
  node->data_ = buffer;
  node->length_ = static_cast<std::uint32_t>(length);
  node->bits_ |= detail::kOwnedText;
  return node->text();
}

void Document::push_attribute(detail::ElementNode* element, const Attribute& attribute) {
  support::Arena& arena = storage_->arena;
  if (element->attribute_count == element->attribute_capacity) {
    const std::uint32_t capacity =
        checked_length(std::max<std::size_t>(4, std::size_t{element->attribute_capacity} * 2));
    if (element->attributes == nullptr ||
        !arena.extend(element->attributes, element->attribute_capacity * sizeof(Attribute),
                      capacity * sizeof(Attribute))) {
      Attribute* moved = arena.allocate_array<Attribute>(capacity);
      std::uninitialized_copy_n(element->attributes, element->attribute_count, moved);
      element->attributes = moved;
    }
    element->attribute_capacity = capacity;
  }
  element->attributes[element->attribute_count] = attribute;
  if (detail::NameIndex* index = storage_->index_of(element)) {
    index->positions.try_emplace({attribute.name_space, attribute.name},
                                 element->attribute_count);
  }
  ++element->attribute_count;
}

void Document::append_attribute(Node* element, const Attribute& attribute) {
  push_attribute(element_of(element), attribute);
}

Attribute* Document::find_same(Node* node, const Attribute& attribute) {
  detail::ElementNode* element = element_of(node);
  Attribute* const begin = element->attributes;
  Attribute* const end = begin + element->attribute_count;
  if (element->attribute_count > kIndexThreshold) {
    detail::NameIndex* index = storage_->index_of(element);
    if (index == nullptr) {
      auto made = std::make_unique<detail::NameIndex>();
      made->element = element;
      for (std::uint32_t i = 0; i < element->attribute_count; ++i) {
        made->positions.try_emplace({begin[i].name_space, begin[i].name}, i);
      }
      index = made.get();
      storage_->indexes.push_back(std::move(made));
    }
    const auto found = index->positions.find({attribute.name_space, attribute.name});
    return found == index->positions.end() ? nullptr : begin + found->second;
  }
  for (Attribute* at = begin; at != end; ++at) {
    if (at->name_space == attribute.name_space && at->name == attribute.name) return at;
  }
  return nullptr;
}

bool Document::add_attribute_if_missing(Node* element, const Attribute& attribute) {
  if (find_same(element, attribute) != nullptr) return false;
  push_attribute(static_cast<detail::ElementNode*>(element), attribute);
  return true;
}

void Document::set_attribute(Node* element, const Attribute& attribute) {
  if (Attribute* present = find_same(element, attribute)) {
    present->value = attribute.value;
    return;
  }
  push_attribute(static_cast<detail::ElementNode*>(element), attribute);
}

std::string_view Document::keep(std::string_view bytes) {
  if (bytes.empty()) return {};
  char* copy = storage_->arena.allocate_array<char>(bytes.size());
  std::memcpy(copy, bytes.data(), bytes.size());
  return {copy, bytes.size()};
}

}  // namespace dom
