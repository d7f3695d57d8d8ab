// Foreign content: the rules for tokens while the adjusted current node is an SVG or MathML
// element, the integration points that hand tokens back to the insertion modes, and the
// adjustments of SVG and MathML names.

#include <algorithm>
#include <cctype>
#include <string>

#include "html/tree_builder_internal.hpp"

namespace html::detail {

namespace {

struct Rename {
  std::string_view from;
  std::string_view to;
};

constexpr Rename kSvgTagNames[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

constexpr Rename kSvgAttributeNames[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

struct ForeignAttribute {
  std::string_view qualified;
  std::string_view local;
  dom::AttributeNamespace name_space;
};

constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", "actuate", dom::AttributeNamespace::xlink},
    {"xlink:arcrole", "arcrole", dom::AttributeNamespace::xlink},
    {"xlink:href", "href", dom::AttributeNamespace::xlink},
    {"xlink:role", "role", dom::AttributeNamespace::xlink},
    {"xlink:show", "show", dom::AttributeNamespace::xlink},
    {"xlink:title", "title", dom::AttributeNamespace::xlink},
    {"xlink:type", "type", dom::AttributeNamespace::xlink},
    {"xml:lang", "lang", dom::AttributeNamespace::xml},
    {"xml:space", "space", dom::AttributeNamespace::xml},
    {"xmlns", "xmlns", dom::AttributeNamespace::xmlns},
    {"xmlns:xlink", "xlink", dom::AttributeNamespace::xmlns},
};

template <std::size_t N>
std::string_view renamed(const Rename (&table)[N], std::string_view name) noexcept {
  for (const Rename& entry : table) {
    if (entry.from == name) return entry.to;
  }
  return name;
}

bool equals_lowered(std::string_view mixed, std::string_view lower) noexcept {
  if (mixed.size() != lower.size()) return false;
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(mixed[i])) != lower[i]) return false;
  }
  return true;
}

bool breaks_out(const Tok& t) noexcept {
  if (t.kind == TokenKind::end_tag) return t.tag == TagId::br || t.tag == TagId::p;
  if (t.kind != TokenKind::start_tag) return false;
  switch (t.tag) {
    case TagId::b:
    case TagId::big:
    case TagId::blockquote:
    case TagId::body:
    case TagId::br:
    case TagId::center:
    case TagId::code:
    case TagId::dd:
    case TagId::div:
    case TagId::dl:
    case TagId::dt:
    case TagId::em:
    case TagId::embed:
    case TagId::h1:
    case TagId::h2:
    case TagId::h3:
    case TagId::h4:
    case TagId::h5:
    case TagId::h6:
    case TagId::head:
    case TagId::hr:
    case TagId::i:
    case TagId::img:
    case TagId::li:
    case TagId::listing:
    case TagId::menu:
    case TagId::meta:
    case TagId::nobr:
    case TagId::ol:
    case TagId::p:
    case TagId::pre:
    case TagId::ruby:
    case TagId::s:
    case TagId::small:
    case TagId::span:
    case TagId::strong:
    case TagId::strike:
    case TagId::sub:
    case TagId::sup:
    case TagId::table:
    case TagId::tt:
    case TagId::u:
    case TagId::ul:
    case TagId::var: return true;
    case TagId::font:
      return std::any_of(t.attributes.begin(), t.attributes.end(), [](const Attribute& a) {
        return a.name == "color" || a.name == "face" || a.name == "size";
      });
    default: return false;
  }
}

}  // namespace

dom::Node* TreeBuilder::adjusted_current() const noexcept {
  if (open_.empty()) return nullptr;
  if (fragment_ && open_.size() == 1) return context_;
  return open_.back();
}

bool TreeBuilder::mathml_text_integration_point(const dom::Node* node) noexcept {
  if (node->name_space() != dom::Namespace::mathml) return false;
  const auto id = static_cast<TagId>(node->tag_id());
  return id == TagId::mi || id == TagId::mo || id == TagId::mn || id == TagId::ms ||
         id == TagId::mtext;
}

bool TreeBuilder::html_integration_point(const dom::Node* node) noexcept {
  const auto id = static_cast<TagId>(node->tag_id());
  if (node->name_space() == dom::Namespace::svg) {
    return id == TagId::foreignobject || id == TagId::desc || id == TagId::title;
  }
  if (node->name_space() == dom::Namespace::mathml && id == TagId::annotation_xml) {
    for (const dom::Attribute& attribute : node->attributes()) {
      if (attribute.name == "encoding" && attribute.name_space == dom::AttributeNamespace::none) {
        return equals_lowered(attribute.value, "text/html") ||
               equals_lowered(attribute.value, "application/xhtml+xml");
      }
    }
  }
  return false;
}

bool TreeBuilder::in_html_content(const Tok& t) const noexcept {
  const dom::Node* node = adjusted_current();
  if (node == nullptr || node->name_space() == dom::Namespace::html) return true;
  if (t.kind == TokenKind::end_of_file) return true;
  const bool start_tag = t.kind == TokenKind::start_tag;
  if (mathml_text_integration_point(node)) {
    if (t.kind == TokenKind::characters) return true;
    if (start_tag && t.tag != TagId::mglyph && t.tag != TagId::malignmark) return true;
  }
  if (node->name_space() == dom::Namespace::mathml &&
      static_cast<TagId>(node->tag_id()) == TagId::annotation_xml && start_tag &&
      t.tag == TagId::svg) {
    return true;
  }
  if (html_integration_point(node) && (start_tag || t.kind == TokenKind::characters)) {
    return true;
  }
  return false;
}

dom::Node* TreeBuilder::insert_foreign(const Tok& t, dom::Namespace name_space) {
  attribute_buffer_.clear();
  for (const Attribute& attribute : t.attributes) {
    dom::Attribute adjusted{keep(attribute.name), keep(attribute.value)};
    if (name_space == dom::Namespace::svg) {
      adjusted.name = renamed(kSvgAttributeNames, adjusted.name);
    } else if (adjusted.name == "definitionurl") {
      adjusted.name = "definitionURL";
    }
    for (const ForeignAttribute& foreign : kForeignAttributes) {
      if (foreign.qualified == attribute.name) {
        adjusted.name = foreign.local;
        adjusted.name_space = foreign.name_space;
        break;
      }
    }
    attribute_buffer_.push_back(adjusted);
  }
  std::string_view name = t.tag != TagId::unknown ? tag_name(t.tag) : keep(t.name);
  if (name_space == dom::Namespace::svg) name = renamed(kSvgTagNames, name);
  const Place place = appropriate_place();
  dom::Node* element = doc_.create_element(name_space, name, t.tag,
                                           attribute_buffer_);
  note_offset(t, element);
  insert_at(place, element);
  if (!t.self_closing) open_.push_back(element);
  selected_content_.inserted(element, place.parent);
  return element;
}

void TreeBuilder::in_foreign_content(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      std::string_view rest = t.data;
      while (!rest.empty()) {
        const std::size_t nul = rest.find('\0');
        const std::string_view piece = rest.substr(0, nul);
        insert_characters(piece);
        if (!all_whitespace(piece)) frameset_ok_ = false;
        if (nul == std::string_view::npos) break;
        insert_characters("\xEF\xBF\xBD");
        rest.remove_prefix(nul + 1);
      }
      return;
    }
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::end_of_file: return;
    case TokenKind::start_tag:
    case TokenKind::end_tag: break;
  }
  if (breaks_out(t)) {
    while (!(current()->name_space() == dom::Namespace::html ||
             mathml_text_integration_point(current()) || html_integration_point(current()))) {
      open_.pop_back();
    }
    process_in(mode_, t);
    return;
  }
  if (t.kind == TokenKind::start_tag) {
    insert_foreign(t, adjusted_current()->name_space());
    return;
  }
  // An end tag: closes the topmost foreign element of its name above the topmost HTML element;
  // without one, the HTML element's insertion mode handles the tag (unless that element is the
  // root and the only one open).
  const std::ptrdiff_t html_at = open_.last_html();
  const std::ptrdiff_t at = open_.last_named(t.name, false);
  if (at > html_at) {
    pop_until_node(open_[static_cast<std::size_t>(at)]);
    return;
  }
  if (html_at >= 0 && static_cast<std::size_t>(html_at) + 1 < open_.size()) process_in(mode_, t);
}

}  // namespace html::detail
