// The rules of each insertion mode, one function per mode. A rule that reprocesses the token
// sets `t.reprocess` after switching the mode; dispatch() then runs the new mode's rules.

#include <algorithm>
#include <cctype>
#include <string>

#include "html/tree_builder_internal.hpp"

namespace html::detail {

namespace {

bool one_of(TagId id, std::initializer_list<TagId> ids) noexcept {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool start(const Tok& t, std::initializer_list<TagId> ids) noexcept {
  return t.kind == TokenKind::start_tag && one_of(t.tag, ids);
}
bool end(const Tok& t, std::initializer_list<TagId> ids) noexcept {
  return t.kind == TokenKind::end_tag && one_of(t.tag, ids);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// Only the whitespace of a run of characters, for the modes that drop everything else.
std::string whitespace_only(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (is_whitespace(c)) out += c;
  }
  return out;
}

constexpr std::string_view kQuirkyPublicPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

dom::QuirksMode doctype_mode(const Token& d) {
  if (d.force_quirks || !d.has_name || d.name != "html") return dom::QuirksMode::quirks;
  const std::string_view public_id = d.has_public_id ? d.public_id : std::string_view();
  if (d.has_public_id) {
    if (equals_ignoring_case(public_id, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
        equals_ignoring_case(public_id, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
        equals_ignoring_case(public_id, "HTML")) {
      return dom::QuirksMode::quirks;
    }
    for (const std::string_view prefix : kQuirkyPublicPrefixes) {
      if (starts_ignoring_case(public_id, prefix)) return dom::QuirksMode::quirks;
    }
  }
  if (d.has_system_id &&
      equals_ignoring_case(d.system_id,
                           "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd")) {
    return dom::QuirksMode::quirks;
  }
  const bool html401 = d.has_public_id &&
                       (starts_ignoring_case(public_id, "-//W3C//DTD HTML 4.01 Frameset//") ||
                        starts_ignoring_case(public_id, "-//W3C//DTD HTML 4.01 Transitional//"));
  if (html401 && !d.has_system_id) return dom::QuirksMode::quirks;
  if (d.has_public_id && (starts_ignoring_case(public_id, "-//W3C//DTD XHTML 1.0 Frameset//") ||
                          starts_ignoring_case(public_id, "-//W3C//DTD XHTML 1.0 Transitional//"))) {
    return dom::QuirksMode::limited_quirks;
  }
  if (html401) return dom::QuirksMode::limited_quirks;
  return dom::QuirksMode::no_quirks;
}

}  // namespace

void TreeBuilder::dispatch(Tok& t) {
  do {
    t.reprocess = false;
    if (in_html_content(t)) {
      process_in(mode_, t);
    } else {
      in_foreign_content(t);
    }
  } while (t.reprocess && !stopped_);
}

void TreeBuilder::process_in(Mode mode, Tok& t) {
  switch (mode) {
    case Mode::initial: return initial(t);
    case Mode::before_html: return before_html(t);
    case Mode::before_head: return before_head(t);
    case Mode::in_head: return in_head(t);
    case Mode::in_head_noscript: return in_head_noscript(t);
    case Mode::after_head: return after_head(t);
    case Mode::in_body: return in_body(t);
    case Mode::text: return text(t);
    case Mode::in_table: return in_table(t);
    case Mode::in_table_text: return in_table_text(t);
    case Mode::in_caption: return in_caption(t);
    case Mode::in_column_group: return in_column_group(t);
    case Mode::in_table_body: return in_table_body(t);
    case Mode::in_row: return in_row(t);
    case Mode::in_cell: return in_cell(t);
    case Mode::in_template: return in_template(t);
    case Mode::after_body: return after_body(t);
    case Mode::in_frameset: return in_frameset(t);
    case Mode::after_frameset: return after_frameset(t);
    case Mode::after_after_body: return after_after_body(t);
    case Mode::after_after_frameset: return after_after_frameset(t);
  }
}

void TreeBuilder::apply_doctype(const Tok& t) {
  const Token& d = *t.source;
  dom::Node* doctype = doc_.create_doctype(
      d.has_name ? std::optional(keep(d.name)) : std::nullopt,
      d.has_public_id ? std::optional(keep(d.public_id)) : std::nullopt,
      d.has_system_id ? std::optional(keep(d.system_id)) : std::nullopt);
  doc_.append_child(root_, doctype);
  const dom::QuirksMode mode = doctype_mode(d);
  doc_.set_quirks_mode(mode);
  quirks_ = mode == dom::QuirksMode::quirks;
}

void TreeBuilder::initial(Tok& t) {
  if (t.kind == TokenKind::characters) {
    t.data.remove_prefix(leading_whitespace(t.data));
    if (t.data.empty()) return;
  } else if (t.kind == TokenKind::comment) {
    return insert_comment(t, root_);
  } else if (t.kind == TokenKind::doctype) {
    apply_doctype(t);
    mode_ = Mode::before_html;
    return;
  }
  doc_.set_quirks_mode(dom::QuirksMode::quirks);
  quirks_ = true;
  mode_ = Mode::before_html;
  t.reprocess = true;
}

void TreeBuilder::before_html(Tok& t) {
  switch (t.kind) {
    case TokenKind::doctype: return;
    case TokenKind::comment: return insert_comment(t, root_);
    case TokenKind::characters:
      t.data.remove_prefix(leading_whitespace(t.data));
      if (t.data.empty()) return;
      break;
    case TokenKind::start_tag:
      if (t.tag == TagId::html) {
        dom::Node* html = create_for(t, dom::Namespace::html, root_);
        doc_.append_child(root_, html);
        open_.push_back(html);
        mode_ = Mode::before_head;
        return;
      }
      break;
    case TokenKind::end_tag:
      if (!one_of(t.tag, {TagId::head, TagId::body, TagId::html, TagId::br})) return;
      break;
    case TokenKind::end_of_file: break;
  }
  dom::Node* html =
      doc_.create_element(dom::Namespace::html, "html", TagId::html);
  doc_.append_child(root_, html);
  open_.push_back(html);
  mode_ = Mode::before_head;
  t.reprocess = true;
}

void TreeBuilder::before_head(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters:
      t.data.remove_prefix(leading_whitespace(t.data));
      if (t.data.empty()) return;
      break;
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      if (t.tag == TagId::head) {
        head_ = insert_html(t);
        mode_ = Mode::in_head;
        return;
      }
      break;
    case TokenKind::end_tag:
      if (!one_of(t.tag, {TagId::head, TagId::body, TagId::html, TagId::br})) return;
      break;
    case TokenKind::end_of_file: break;
  }
  head_ = insert_html_named(TagId::head);
  mode_ = Mode::in_head;
  t.reprocess = true;
}

void TreeBuilder::in_head(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      switch (t.tag) {
        case TagId::html: return in_body(t);
        case TagId::base:
        case TagId::basefont:
        case TagId::bgsound:
        case TagId::link:
        case TagId::meta:
          insert_html(t);
          open_.pop_back();
          return;
        case TagId::title: return parse_text_element(t, State::rcdata);
        case TagId::noscript:
          if (options_.scripting) return parse_text_element(t, State::rawtext);
          insert_html(t);
          mode_ = Mode::in_head_noscript;
          return;
        case TagId::noframes:
        case TagId::style: return parse_text_element(t, State::rawtext);
        case TagId::script: return parse_text_element(t, State::script_data);
        case TagId::template_:
          insert_html(t);
          push_marker();
          frameset_ok_ = false;
          mode_ = Mode::in_template;
          template_modes_.push_back(Mode::in_template);
          return;
        case TagId::head: return;
        default: break;
      }
      break;
    case TokenKind::end_tag:
      switch (t.tag) {
        case TagId::head:
          open_.pop_back();
          mode_ = Mode::after_head;
          return;
        case TagId::body:
        case TagId::html:
        case TagId::br: break;
        case TagId::template_:
          if (!open_.contains(TagId::template_)) {
            return;
          }
          generate_all_implied_end_tags_thoroughly();
          pop_until(TagId::template_);
          clear_formatting_to_marker();
          template_modes_.pop_back();
          reset_insertion_mode();
          return;
        default: return;
      }
      break;
    case TokenKind::end_of_file: break;
  }
  open_.pop_back();
  mode_ = Mode::after_head;
  t.reprocess = true;
}

void TreeBuilder::in_head_noscript(Tok& t) {
  switch (t.kind) {
    case TokenKind::doctype: return;
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::comment: return in_head(t);
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      if (one_of(t.tag, {TagId::basefont, TagId::bgsound, TagId::link, TagId::meta,
                         TagId::noframes, TagId::style})) {
        return in_head(t);
      }
      if (t.tag == TagId::head || t.tag == TagId::noscript) return;
      break;
    case TokenKind::end_tag:
      if (t.tag == TagId::noscript) {
        open_.pop_back();
        mode_ = Mode::in_head;
        return;
      }
      if (t.tag != TagId::br) return;
      break;
    case TokenKind::end_of_file: break;
  }
  open_.pop_back();
  mode_ = Mode::in_head;
  t.reprocess = true;
}

void TreeBuilder::after_head(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      switch (t.tag) {
        case TagId::html: return in_body(t);
        case TagId::body:
          insert_html(t);
          frameset_ok_ = false;
          mode_ = Mode::in_body;
          return;
        case TagId::frameset:
          insert_html(t);
          mode_ = Mode::in_frameset;
          return;
        case TagId::base:
        case TagId::basefont:
        case TagId::bgsound:
        case TagId::link:
        case TagId::meta:
        case TagId::noframes:
        case TagId::script:
        case TagId::style:
        case TagId::template_:
        case TagId::title:
          open_.push_back(head_);
          in_head(t);
          remove_from_stack(head_);
          return;
        case TagId::head: return;
        default: break;
      }
      break;
    case TokenKind::end_tag:
      if (t.tag == TagId::template_) return in_head(t);
      if (!one_of(t.tag, {TagId::body, TagId::html, TagId::br})) return;
      break;
    case TokenKind::end_of_file: break;
  }
  insert_html_named(TagId::body);
  mode_ = Mode::in_body;
  t.reprocess = true;
}

// ---- in body

void TreeBuilder::in_body_characters(Tok& t) {
  std::string_view rest = t.data;
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    if (!piece.empty()) {
      reconstruct_formatting();
      insert_characters(piece);
      if (!all_whitespace(piece)) frameset_ok_ = false;
    }
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
}

void TreeBuilder::in_body(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: return in_body_characters(t);
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag: return in_body_start_tag(t);
    case TokenKind::end_tag: return in_body_end_tag(t);
    case TokenKind::end_of_file:
      if (!template_modes_.empty()) return in_template(t);
      stop_parsing();
      return;
  }
}

void TreeBuilder::in_body_start_tag(Tok& t) {
  const auto template_open = [&] {
    return open_.contains(TagId::template_);
  };
  switch (t.tag) {
    case TagId::html:
      if (template_open()) return;
      for (const Attribute& attribute : t.attributes) {
        doc_.add_attribute_if_missing(open_[0], {keep(attribute.name), keep(attribute.value)});
      }
      return;
    case TagId::base:
    case TagId::basefont:
    case TagId::bgsound:
    case TagId::link:
    case TagId::meta:
    case TagId::noframes:
    case TagId::script:
    case TagId::style:
    case TagId::template_:
    case TagId::title: return in_head(t);
    case TagId::body:
      if (open_.size() == 1 || !is(open_[1], TagId::body) || template_open()) return;
      frameset_ok_ = false;
      for (const Attribute& attribute : t.attributes) {
        doc_.add_attribute_if_missing(open_[1], {keep(attribute.name), keep(attribute.value)});
      }
      return;
    case TagId::frameset:
      if (open_.size() == 1 || !is(open_[1], TagId::body) || !frameset_ok_) return;
      doc_.remove(open_[1]);
      open_.resize(1);
      insert_html(t);
      mode_ = Mode::in_frameset;
      return;
    case TagId::address:
    case TagId::article:
    case TagId::aside:
    case TagId::blockquote:
    case TagId::center:
    case TagId::details:
    case TagId::dialog:
    case TagId::dir:
    case TagId::div:
    case TagId::dl:
    case TagId::fieldset:
    case TagId::figcaption:
    case TagId::figure:
    case TagId::footer:
    case TagId::header:
    case TagId::hgroup:
    case TagId::main:
    case TagId::menu:
    case TagId::nav:
    case TagId::ol:
    case TagId::p:
    case TagId::search:
    case TagId::section:
    case TagId::summary:
    case TagId::ul:
      close_p_if_in_button_scope();
      insert_html(t);
      return;
    case TagId::h1:
    case TagId::h2:
    case TagId::h3:
    case TagId::h4:
    case TagId::h5:
    case TagId::h6:
      close_p_if_in_button_scope();
      if (one_of(id_of(current()),
                 {TagId::h1, TagId::h2, TagId::h3, TagId::h4, TagId::h5, TagId::h6})) {
        open_.pop_back();
      }
      insert_html(t);
      return;
    case TagId::pre:
    case TagId::listing:
      close_p_if_in_button_scope();
      insert_html(t);
      skip_newline_ = true;
      frameset_ok_ = false;
      return;
    case TagId::form: {
      const bool in_template = template_open();
      if (form_ != nullptr && !in_template) return;
      close_p_if_in_button_scope();
      dom::Node* form = insert_html(t);
      if (!in_template) form_ = form;
      return;
    }
    case TagId::li:
    case TagId::dd:
    case TagId::dt: {
      frameset_ok_ = false;
      for (std::size_t i = open_.size(); i-- > 0;) {
        const dom::Node* node = open_[i];
        const TagId id = id_of(node);
        const bool match = t.tag == TagId::li ? is(node, TagId::li)
                                              : is(node, TagId::dd) || is(node, TagId::dt);
        if (match) {
          generate_implied_end_tags(id);
          pop_until(id);
          break;
        }
        if (is_special(node) && !is(node, TagId::address) && !is(node, TagId::div) &&
            !is(node, TagId::p)) {
          break;
        }
      }
      close_p_if_in_button_scope();
      insert_html(t);
      return;
    }
    case TagId::plaintext:
      close_p_if_in_button_scope();
      insert_html(t);
      tokenizer_.set_state(State::plaintext);
      return;
    case TagId::button:
      if (in_scope(TagId::button, Scope::normal)) {
        generate_implied_end_tags();
        pop_until(TagId::button);
      }
      reconstruct_formatting();
      insert_html(t);
      frameset_ok_ = false;
      return;
    case TagId::a: {
      for (std::size_t i = formatting_.size(); i-- > 0;) {
        dom::Node* element = formatting_[i].element;
        if (element == nullptr) break;
        if (is(element, TagId::a)) {
          adoption_agency(t);
          remove_formatting(element);
          remove_from_stack(element);
          break;
        }
      }
      reconstruct_formatting();
      push_formatting(insert_html(t));
      return;
    }
    case TagId::b:
    case TagId::big:
    case TagId::code:
    case TagId::em:
    case TagId::font:
    case TagId::i:
    case TagId::s:
    case TagId::small:
    case TagId::strike:
    case TagId::strong:
    case TagId::tt:
    case TagId::u:
      reconstruct_formatting();
      push_formatting(insert_html(t));
      return;
    case TagId::nobr:
      // An open nobr that a marker hides from the adoption agency (one left behind by a
      // marquee, object or applet that a table end closed) is closed as by any other end tag.
      reconstruct_formatting();
      if (in_scope(TagId::nobr, Scope::normal)) {
        if (!adoption_agency(t)) any_other_end_tag(t);
        reconstruct_formatting();
      }
      push_formatting(insert_html(t));
      return;
    case TagId::applet:
    case TagId::marquee:
    case TagId::object:
      reconstruct_formatting();
      insert_html(t);
      push_marker();
      frameset_ok_ = false;
      return;
    case TagId::table:
      if (!quirks_) close_p_if_in_button_scope();
      insert_html(t);
      frameset_ok_ = false;
      mode_ = Mode::in_table;
      return;
    case TagId::area:
    case TagId::br:
    case TagId::embed:
    case TagId::img:
    case TagId::keygen:
    case TagId::wbr:
      reconstruct_formatting();
      insert_html(t);
      open_.pop_back();
      frameset_ok_ = false;
      return;
    case TagId::input: {
      if (fragment_ && is(context_, TagId::select)) return;
      if (in_scope(TagId::select, Scope::normal)) pop_until(TagId::select);
      reconstruct_formatting();
      insert_html(t);
      open_.pop_back();
      const auto type = std::find_if(t.attributes.begin(), t.attributes.end(),
                                     [](const Attribute& a) { return a.name == "type"; });
      if (type == t.attributes.end() || !equals_ignoring_case(type->value, "hidden")) {
        frameset_ok_ = false;
      }
      return;
    }
    case TagId::param:
    case TagId::source:
    case TagId::track:
      insert_html(t);
      open_.pop_back();
      return;
    case TagId::hr:
      // In a select an hr separates options: it closes the open option and optgroup first.
      close_p_if_in_button_scope();
      if (in_scope(TagId::select, Scope::normal)) generate_implied_end_tags();
      insert_html(t);
      open_.pop_back();
      frameset_ok_ = false;
      return;
    case TagId::image:
      t.tag = TagId::img;
      t.name = "img";
      t.reprocess = true;
      return;
    case TagId::textarea:
      insert_html(t);
      skip_newline_ = true;
      tokenizer_.set_state(State::rcdata);
      original_mode_ = mode_;
      frameset_ok_ = false;
      mode_ = Mode::text;
      return;
    case TagId::xmp:
      close_p_if_in_button_scope();
      reconstruct_formatting();
      frameset_ok_ = false;
      return parse_text_element(t, State::rawtext);
    case TagId::iframe:
      frameset_ok_ = false;
      return parse_text_element(t, State::rawtext);
    case TagId::noembed: return parse_text_element(t, State::rawtext);
    case TagId::noscript:
      if (options_.scripting) return parse_text_element(t, State::rawtext);
      break;
    case TagId::select:
      if (fragment_ && is(context_, TagId::select)) return;
      if (in_scope(TagId::select, Scope::normal)) {
        pop_until(TagId::select);
        return;
      }
      reconstruct_formatting();
      insert_html(t);
      frameset_ok_ = false;
      return;
    case TagId::option:
    case TagId::optgroup:
      // Inside a select an option closes the open option (and an optgroup the open optgroup
      // too); elsewhere only an option that is the current node is closed.
      if (in_scope(TagId::select, Scope::normal)) {
        generate_implied_end_tags(t.tag == TagId::option ? TagId::optgroup : TagId::unknown);
      } else if (current_is(TagId::option)) {
        open_.pop_back();
      }
      reconstruct_formatting();
      insert_html(t);
      return;
    case TagId::rb:
    case TagId::rtc:
      if (in_scope(TagId::ruby, Scope::normal)) generate_implied_end_tags();
      insert_html(t);
      return;
    case TagId::rp:
    case TagId::rt:
      if (in_scope(TagId::ruby, Scope::normal)) generate_implied_end_tags(TagId::rtc);
      insert_html(t);
      return;
    case TagId::math:
    case TagId::svg: {
      reconstruct_formatting();
      insert_foreign(t, t.tag == TagId::math ? dom::Namespace::mathml : dom::Namespace::svg);
      return;
    }
    case TagId::caption:
    case TagId::col:
    case TagId::colgroup:
    case TagId::frame:
    case TagId::head:
    case TagId::tbody:
    case TagId::td:
    case TagId::tfoot:
    case TagId::th:
    case TagId::thead:
    case TagId::tr: return;
    default: break;
  }
  reconstruct_formatting();
  insert_html(t);
}

void TreeBuilder::in_body_end_tag(Tok& t) {
  switch (t.tag) {
    case TagId::template_: return in_head(t);
    case TagId::body:
      if (!in_scope(TagId::body, Scope::normal)) return;
      mode_ = Mode::after_body;
      return;
    case TagId::html:
      if (!in_scope(TagId::body, Scope::normal)) return;
      mode_ = Mode::after_body;
      t.reprocess = true;
      return;
    case TagId::address:
    case TagId::article:
    case TagId::aside:
    case TagId::blockquote:
    case TagId::button:
    case TagId::center:
    case TagId::details:
    case TagId::dialog:
    case TagId::dir:
    case TagId::div:
    case TagId::dl:
    case TagId::fieldset:
    case TagId::figcaption:
    case TagId::figure:
    case TagId::footer:
    case TagId::header:
    case TagId::hgroup:
    case TagId::listing:
    case TagId::main:
    case TagId::menu:
    case TagId::nav:
    case TagId::ol:
    case TagId::pre:
    case TagId::search:
    case TagId::section:
    case TagId::summary:
    case TagId::ul:
      if (!in_scope(t.tag, Scope::normal)) return;
      generate_implied_end_tags();
      pop_until(t.tag);
      return;
    case TagId::form:
      if (!open_.contains(TagId::template_)) {
        dom::Node* node = form_;
        form_ = nullptr;
        if (node == nullptr || !in_scope_node(node, Scope::normal)) return;
        generate_implied_end_tags();
        remove_from_stack(node);
        return;
      }
      if (!in_scope(TagId::form, Scope::normal)) return;
      generate_implied_end_tags();
      pop_until(TagId::form);
      return;
    case TagId::p:
      if (!in_scope(TagId::p, Scope::button)) insert_html_named(TagId::p);
      close_p_element();
      return;
    case TagId::li:
      if (!in_scope(TagId::li, Scope::list_item)) return;
      generate_implied_end_tags(TagId::li);
      pop_until(TagId::li);
      return;
    case TagId::dd:
    case TagId::dt:
      if (!in_scope(t.tag, Scope::normal)) return;
      generate_implied_end_tags(t.tag);
      pop_until(t.tag);
      return;
    case TagId::h1:
    case TagId::h2:
    case TagId::h3:
    case TagId::h4:
    case TagId::h5:
    case TagId::h6:
      if (!heading_in_scope()) return;
      generate_implied_end_tags();
      pop_until_heading();
      return;
    case TagId::a:
    case TagId::b:
    case TagId::big:
    case TagId::code:
    case TagId::em:
    case TagId::font:
    case TagId::i:
    case TagId::nobr:
    case TagId::s:
    case TagId::small:
    case TagId::strike:
    case TagId::strong:
    case TagId::tt:
    case TagId::u:
      if (!adoption_agency(t)) any_other_end_tag(t);
      return;
    case TagId::applet:
    case TagId::marquee:
    case TagId::object:
      if (!in_scope(t.tag, Scope::normal)) return;
      generate_implied_end_tags();
      pop_until(t.tag);
      clear_formatting_to_marker();
      return;
    case TagId::select:
      if (!in_scope(TagId::select, Scope::normal)) return;
      pop_until(TagId::select);
      return;
    case TagId::br: {
      Tok br = t;
      br.kind = TokenKind::start_tag;
      br.attributes = {};
      br.self_closing = false;
      return in_body_start_tag(br);
    }
    default: return any_other_end_tag(t);
  }
}

// Closes the topmost open HTML element of the tag's name unless a special element lies above it.
void TreeBuilder::any_other_end_tag(Tok& t) {
  const std::ptrdiff_t at =
      t.tag != TagId::unknown ? open_.last_position(t.tag) : open_.last_named(t.name, true);
  if (at < 0 || at < open_.last_special()) return;
  dom::Node* node = open_[static_cast<std::size_t>(at)];
  generate_implied_end_tags(t.tag);
  pop_until_node(node);
}

void TreeBuilder::text(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: return insert_characters(t.data);
    case TokenKind::end_of_file:
      open_.pop_back();
      mode_ = original_mode_;
      t.reprocess = true;
      return;
    case TokenKind::end_tag:
      open_.pop_back();
      mode_ = original_mode_;
      return;
    default: return;
  }
}

// ---- tables

void TreeBuilder::in_table(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters:
      if (one_of(id_of(current()), {TagId::table, TagId::tbody, TagId::template_, TagId::tfoot,
                                    TagId::thead, TagId::tr}) &&
          current()->name_space() == dom::Namespace::html) {
        table_text_.clear();
        table_text_has_other_ = false;
        original_mode_ = mode_;
        mode_ = Mode::in_table_text;
        t.reprocess = true;
        return;
      }
      break;
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      switch (t.tag) {
        case TagId::caption:
          clear_stack_to({TagId::table, TagId::template_, TagId::html});
          push_marker();
          insert_html(t);
          mode_ = Mode::in_caption;
          return;
        case TagId::colgroup:
          clear_stack_to({TagId::table, TagId::template_, TagId::html});
          insert_html(t);
          mode_ = Mode::in_column_group;
          return;
        case TagId::col:
          clear_stack_to({TagId::table, TagId::template_, TagId::html});
          insert_html_named(TagId::colgroup);
          mode_ = Mode::in_column_group;
          t.reprocess = true;
          return;
        case TagId::tbody:
        case TagId::tfoot:
        case TagId::thead:
          clear_stack_to({TagId::table, TagId::template_, TagId::html});
          insert_html(t);
          mode_ = Mode::in_table_body;
          return;
        case TagId::td:
        case TagId::th:
        case TagId::tr:
          clear_stack_to({TagId::table, TagId::template_, TagId::html});
          insert_html_named(TagId::tbody);
          mode_ = Mode::in_table_body;
          t.reprocess = true;
          return;
        case TagId::table:
          if (!in_scope(TagId::table, Scope::table)) return;
          pop_until(TagId::table);
          reset_insertion_mode();
          t.reprocess = true;
          return;
        case TagId::style:
        case TagId::script:
        case TagId::template_: return in_head(t);
        case TagId::input: {
          const auto type = std::find_if(t.attributes.begin(), t.attributes.end(),
                                         [](const Attribute& a) { return a.name == "type"; });
          if (type == t.attributes.end() || !equals_ignoring_case(type->value, "hidden")) break;
          insert_html(t);
          open_.pop_back();
          return;
        }
        case TagId::form:
          if (form_ != nullptr ||
              open_.contains(TagId::template_)) {
            return;
          }
          form_ = insert_html(t);
          open_.pop_back();
          return;
        default: break;
      }
      break;
    case TokenKind::end_tag:
      switch (t.tag) {
        case TagId::table:
          if (!in_scope(TagId::table, Scope::table)) return;
          pop_until(TagId::table);
          reset_insertion_mode();
          return;
        case TagId::body:
        case TagId::caption:
        case TagId::col:
        case TagId::colgroup:
        case TagId::html:
        case TagId::tbody:
        case TagId::td:
        case TagId::tfoot:
        case TagId::th:
        case TagId::thead:
        case TagId::tr: return;
        case TagId::template_: return in_head(t);
        default: break;
      }
      break;
    case TokenKind::end_of_file: return in_body(t);
  }
  foster_parenting_ = true;
  in_body(t);
  foster_parenting_ = false;
}

void TreeBuilder::in_table_text(Tok& t) {
  if (t.kind == TokenKind::characters) {
    for (const char c : t.data) {
      if (c == '\0') continue;
      table_text_.push_back(c);
      if (!is_whitespace(c)) table_text_has_other_ = true;
    }
    return;
  }
  if (!table_text_.empty()) {
    const std::string_view pending(table_text_.data(), table_text_.size());
    if (table_text_has_other_) {
      Tok characters;
      characters.kind = TokenKind::characters;
      characters.data = pending;
      foster_parenting_ = true;
      in_body(characters);
      foster_parenting_ = false;
    } else {
      insert_characters(pending);
    }
    table_text_.clear();
  }
  mode_ = original_mode_;
  t.reprocess = true;
}

void TreeBuilder::in_caption(Tok& t) {
  const bool closes =
      start(t, {TagId::caption, TagId::col, TagId::colgroup, TagId::tbody, TagId::td,
                TagId::tfoot, TagId::th, TagId::thead, TagId::tr}) ||
      end(t, {TagId::table});
  if (end(t, {TagId::caption}) || closes) {
    if (!in_scope(TagId::caption, Scope::table)) return;
    generate_implied_end_tags();
    pop_until(TagId::caption);
    clear_formatting_to_marker();
    mode_ = Mode::in_table;
    t.reprocess = closes;
    return;
  }
  if (end(t, {TagId::body, TagId::col, TagId::colgroup, TagId::html, TagId::tbody, TagId::td,
              TagId::tfoot, TagId::th, TagId::thead, TagId::tr})) {
    return;
  }
  in_body(t);
}

void TreeBuilder::in_column_group(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      insert_characters(t.data.substr(0, n));
      t.data.remove_prefix(n);
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      if (t.tag == TagId::col) {
        insert_html(t);
        open_.pop_back();
        return;
      }
      if (t.tag == TagId::template_) return in_head(t);
      break;
    case TokenKind::end_tag:
      if (t.tag == TagId::colgroup) {
        if (!current_is(TagId::colgroup)) return;
        open_.pop_back();
        mode_ = Mode::in_table;
        return;
      }
      if (t.tag == TagId::col) return;
      if (t.tag == TagId::template_) return in_head(t);
      break;
    case TokenKind::end_of_file: return in_body(t);
  }
  if (!current_is(TagId::colgroup)) {
    // Each character is a token of its own: the characters up to the next white space are
    // ignored, and the white space after them is still inserted (in a template's content).
    if (t.kind == TokenKind::characters) {
      t.data.remove_prefix(std::min(t.data.find_first_of(" \t\n\f\r"), t.data.size()));
      t.reprocess = !t.data.empty();
    }
    return;
  }
  open_.pop_back();
  mode_ = Mode::in_table;
  t.reprocess = true;
}

void TreeBuilder::in_table_body(Tok& t) {
  const std::initializer_list<TagId> kContext = {TagId::tbody, TagId::tfoot, TagId::thead,
                                                     TagId::template_, TagId::html};
  if (start(t, {TagId::tr})) {
    clear_stack_to(kContext);
    insert_html(t);
    mode_ = Mode::in_row;
    return;
  }
  if (start(t, {TagId::th, TagId::td})) {
    clear_stack_to(kContext);
    insert_html_named(TagId::tr);
    mode_ = Mode::in_row;
    t.reprocess = true;
    return;
  }
  if (end(t, {TagId::tbody, TagId::tfoot, TagId::thead})) {
    if (!in_scope(t.tag, Scope::table)) return;
    clear_stack_to(kContext);
    open_.pop_back();
    mode_ = Mode::in_table;
    return;
  }
  if (start(t, {TagId::caption, TagId::col, TagId::colgroup, TagId::tbody, TagId::tfoot,
                TagId::thead}) ||
      end(t, {TagId::table})) {
    if (!table_body_in_table_scope()) return;
    clear_stack_to(kContext);
    open_.pop_back();
    mode_ = Mode::in_table;
    t.reprocess = true;
    return;
  }
  if (end(t, {TagId::body, TagId::caption, TagId::col, TagId::colgroup, TagId::html, TagId::td,
              TagId::th, TagId::tr})) {
    return;
  }
  in_table(t);
}

void TreeBuilder::in_row(Tok& t) {
  const std::initializer_list<TagId> kContext = {TagId::tr, TagId::template_, TagId::html};
  if (start(t, {TagId::th, TagId::td})) {
    clear_stack_to(kContext);
    insert_html(t);
    mode_ = Mode::in_cell;
    push_marker();
    return;
  }
  if (end(t, {TagId::tr})) {
    if (!in_scope(TagId::tr, Scope::table)) return;
    clear_stack_to(kContext);
    open_.pop_back();
    mode_ = Mode::in_table_body;
    return;
  }
  if (start(t, {TagId::caption, TagId::col, TagId::colgroup, TagId::tbody, TagId::tfoot,
                TagId::thead, TagId::tr}) ||
      end(t, {TagId::table})) {
    if (!in_scope(TagId::tr, Scope::table)) return;
    clear_stack_to(kContext);
    open_.pop_back();
    mode_ = Mode::in_table_body;
    t.reprocess = true;
    return;
  }
  if (end(t, {TagId::tbody, TagId::tfoot, TagId::thead})) {
    if (!in_scope(t.tag, Scope::table) || !in_scope(TagId::tr, Scope::table)) return;
    clear_stack_to(kContext);
    open_.pop_back();
    mode_ = Mode::in_table_body;
    t.reprocess = true;
    return;
  }
  if (end(t, {TagId::body, TagId::caption, TagId::col, TagId::colgroup, TagId::html, TagId::td,
              TagId::th})) {
    return;
  }
  in_table(t);
}

void TreeBuilder::in_cell(Tok& t) {
  if (end(t, {TagId::td, TagId::th})) {
    if (!in_scope(t.tag, Scope::table)) return;
    generate_implied_end_tags();
    pop_until(t.tag);
    clear_formatting_to_marker();
    mode_ = Mode::in_row;
    return;
  }
  if (start(t, {TagId::caption, TagId::col, TagId::colgroup, TagId::tbody, TagId::td,
                TagId::tfoot, TagId::th, TagId::thead, TagId::tr})) {
    if (!in_scope(TagId::td, Scope::table) && !in_scope(TagId::th, Scope::table)) return;
    close_cell();
    t.reprocess = true;
    return;
  }
  if (end(t, {TagId::body, TagId::caption, TagId::col, TagId::colgroup, TagId::html})) return;
  if (end(t, {TagId::table, TagId::tbody, TagId::tfoot, TagId::thead, TagId::tr})) {
    if (!in_scope(t.tag, Scope::table)) return;
    close_cell();
    t.reprocess = true;
    return;
  }
  in_body(t);
}

// ---- templates

void TreeBuilder::in_template(Tok& t) {
  const auto switch_to = [&](Mode mode) {
    template_modes_.pop_back();
    template_modes_.push_back(mode);
    mode_ = mode;
    t.reprocess = true;
  };
  switch (t.kind) {
    case TokenKind::characters:
    case TokenKind::comment:
    case TokenKind::doctype: return in_body(t);
    case TokenKind::start_tag:
      switch (t.tag) {
        case TagId::base:
        case TagId::basefont:
        case TagId::bgsound:
        case TagId::link:
        case TagId::meta:
        case TagId::noframes:
        case TagId::script:
        case TagId::style:
        case TagId::template_:
        case TagId::title: return in_head(t);
        case TagId::caption:
        case TagId::colgroup:
        case TagId::tbody:
        case TagId::tfoot:
        case TagId::thead: return switch_to(Mode::in_table);
        case TagId::col: return switch_to(Mode::in_column_group);
        case TagId::tr: return switch_to(Mode::in_table_body);
        case TagId::td:
        case TagId::th: return switch_to(Mode::in_row);
        default: return switch_to(Mode::in_body);
      }
    case TokenKind::end_tag:
      if (t.tag == TagId::template_) return in_head(t);
      return;
    case TokenKind::end_of_file:
      if (!open_.contains(TagId::template_)) {
        stop_parsing();
        return;
      }
      pop_until(TagId::template_);
      clear_formatting_to_marker();
      template_modes_.pop_back();
      reset_insertion_mode();
      t.reprocess = true;
      return;
  }
}

// ---- after the body, framesets

void TreeBuilder::after_body(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      if (n > 0) {
        Tok whitespace = t;
        whitespace.data = t.data.substr(0, n);
        in_body(whitespace);
        t.data.remove_prefix(n);
      }
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::comment: return insert_comment(t, open_[0]);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      break;
    case TokenKind::end_tag:
      if (t.tag == TagId::html) {
        if (!fragment_) mode_ = Mode::after_after_body;
        return;
      }
      break;
    case TokenKind::end_of_file: stop_parsing(); return;
  }
  mode_ = Mode::in_body;
  t.reprocess = true;
}

void TreeBuilder::in_frameset(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: return insert_characters(whitespace_only(t.data));
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      switch (t.tag) {
        case TagId::html: return in_body(t);
        case TagId::frameset: insert_html(t); return;
        case TagId::frame:
          insert_html(t);
          open_.pop_back();
          return;
        case TagId::noframes: return in_head(t);
        default: return;
      }
    case TokenKind::end_tag:
      if (t.tag == TagId::frameset) {
        if (open_.size() == 1) return;
        open_.pop_back();
        if (!fragment_ && !current_is(TagId::frameset)) mode_ = Mode::after_frameset;
      }
      return;
    case TokenKind::end_of_file: stop_parsing(); return;
  }
}

void TreeBuilder::after_frameset(Tok& t) {
  switch (t.kind) {
    case TokenKind::characters: return insert_characters(whitespace_only(t.data));
    case TokenKind::comment: return insert_comment(t);
    case TokenKind::doctype: return;
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      if (t.tag == TagId::noframes) return in_head(t);
      return;
    case TokenKind::end_tag:
      if (t.tag == TagId::html) mode_ = Mode::after_after_frameset;
      return;
    case TokenKind::end_of_file: stop_parsing(); return;
  }
}

void TreeBuilder::after_after_body(Tok& t) {
  switch (t.kind) {
    case TokenKind::comment: return insert_comment(t, root_);
    case TokenKind::doctype: return in_body(t);
    case TokenKind::characters: {
      const std::size_t n = leading_whitespace(t.data);
      if (n > 0) {
        Tok whitespace = t;
        whitespace.data = t.data.substr(0, n);
        in_body(whitespace);
        t.data.remove_prefix(n);
      }
      if (t.data.empty()) return;
      break;
    }
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      break;
    case TokenKind::end_tag: break;
    case TokenKind::end_of_file: stop_parsing(); return;
  }
  mode_ = Mode::in_body;
  t.reprocess = true;
}

void TreeBuilder::after_after_frameset(Tok& t) {
  switch (t.kind) {
    case TokenKind::comment: return insert_comment(t, root_);
    case TokenKind::doctype: return in_body(t);
    case TokenKind::characters: {
      const std::string whitespace = whitespace_only(t.data);
      if (whitespace.empty()) return;
      Tok run = t;
      run.data = whitespace;
      return in_body(run);
    }
    case TokenKind::start_tag:
      if (t.tag == TagId::html) return in_body(t);
      if (t.tag == TagId::noframes) return in_head(t);
      return;
    case TokenKind::end_tag: return;
    case TokenKind::end_of_file: stop_parsing(); return;
  }
}

}  // namespace html::detail
