/*
 * Builds synthetic rental-listing pages for benchmarks from a size and a seed, and also loads page
 * files from disk. One pass writes the head, the header, the cards and the footer straight into
 * the caller's string. Each card also adds a JSON object to a second buffer, which goes into a
 * script element near the end of the page. Text, numbers and class names are drawn from one shared
 * generator, so adding, removing or reordering a draw changes the rest of the page for a given
 * seed. Pages of whole megabyte sizes are kept in a static table after their first use.
 */
#include "listing_page.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

namespace bench {
namespace {

// xorshift32: small, fast and the same on every platform.
class Random {
 public:
  // Xorshift maps zero to zero for ever, so seed 0 is swapped for a nonzero constant.
  explicit Random(std::uint32_t seed) : state_(seed == 0 ? 0x9E3779B9u : seed) {}
  std::uint32_t next() {
    // Each shift works on the result of the one before, and bits shifted past 32 are dropped. From
    // state 1 the steps give 0x2001, 0x2001 again (the right shift yields 0) and 0x42021, so the
    // first number is 270369.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // Gives 0 to bound - 1 and uses up one number; bound must not be 0. The remainder favours low
  // values very slightly, which does not matter for filler text.
  std::uint32_t below(std::uint32_t bound) { return next() % bound; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    // The reference points into the table passed in, so it stays valid as long as that table does.
    return items[below(N)];
  }

 private:
  std::uint32_t state_;
};

// The order matters: indexes 0 to 15 serve as hex digits for colours, and 10 to 35 as letters
// only.
constexpr std::string_view kBase36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// These names go unchanged into both the HTML and the JSON, so an entry must hold no markup
// characters, quotes or backslashes. The page declares utf-8, so the bytes here must be UTF-8 too.
constexpr std::array<std::string_view, 12> kStreets = {
    "Hauptstraße", "Bahnhofstraße", "Gartenweg", "Schillerstraße", "Goethestraße",
    "Lindenallee", "Mühlenweg", "Kirchplatz", "Bergstraße", "Rosenstraße",
    "Am Sportplatz", "Friedrich-Ebert-Straße"};
constexpr std::array<std::string_view, 8> kDistricts = {
    "Altstadt", "Süd", "Nord", "Weststadt", "Zentrum", "Oststadt", "Neustadt", "Überlingen"};
// Each title must hold {R}, where the room count goes. The text is already HTML, with its entities
// written out, and is not escaped again when it goes into a card.
constexpr std::array<std::string_view, 10> kTitles = {
    "Helle {R}-Zimmer-Wohnung mit Balkon &amp; Einbauküche",
    "Großzügige {R}-Zimmer-Wohnung in ruhiger Lage",
    "Erstbezug nach Sanierung: {R} Zimmer, Parkett &amp; Fußbodenheizung",
    "Gemütliche Dachgeschosswohnung &ndash; {R} Zimmer",
    "Moderne {R}-Zi.-Wohnung mit Blick ins Grüne",
    "Schöne Altbauwohnung, {R} Zimmer, hohe Decken",
    "{R} Zimmer &middot; Terrasse &middot; Stellplatz",
    "Single-Apartment &bdquo;Am Park&ldquo; ({R} Zimmer)",
    "Familienfreundliche {R}-Zimmer-Wohnung nahe Schule &amp; Kita",
    "Penthouse mit {R} Zimmern &amp; Dachterrasse"};
// Besides the random picks, write_card takes entry 1 by its index for the "Merken" button, so
// reordering the table changes that button.
constexpr std::array<std::string_view, 5> kIconPaths = {
    "M12 2C8.13 2 5 5.13 5 9c0 5.25 7 13 7 13s7-7.75 7-13c0-3.87-3.13-7-7-7zm0 9.5a2.5 2.5 0 0 1 "
    "0-5 2.5 2.5 0 0 1 0 5z",
    "M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 "
    "2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z",
    "M19 3H5c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h14c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm-7 14l-5-5 "
    "1.41-1.41L12 14.17l7.59-7.59L21 8l-9 9z",
    "M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z",
    "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 "
    "1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z"};

// Appends one page to a string owned by the caller, which must outlive the writer. It is meant for
// a single write on an empty string: text already there would count towards the size, and the JSON
// state is never cleared.
class PageWriter {
 public:
  PageWriter(std::string& out, std::uint32_t seed) : out_(out), random_(seed) {}

  void write(std::size_t size) {
    write_head();
    out_ += "<body class=\"";
    class_name();
    out_ += "\">\n<div id=\"__next\">";
    open_divs(4);
    write_header();
    out_ += "<main class=\"";
    class_name();
    out_ += "\">\n";
    int card = 0;
    // The pending JSON counts too, because it is appended after the loop. The check comes before
    // each card, so the last card may overshoot, and a size smaller than the head and header gives
    // a page with no cards.
    while (out_.size() + state_.size() < size) {
      // The card gets its index from 0, and afterwards the variable holds the number written. The
      // first inline script therefore follows the 20th card, with position 20.
      write_card(card++);
      if (card % 20 == 0) write_inline_script(card);
    }
    out_ += "</main>\n";
    write_footer();
    // Must match the count given to open_divs above; the __next div is closed separately in the
    // next string.
    close_divs(4);
    out_ += "</div>\n<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\":"
            "{\"pageProps\":{\"page\":2,\"total\":";
    // After the loop this is the number of cards, and so also the number of objects in resultList.
    number(card);
    out_ += ",\"resultList\":[";
    out_ += state_;
    out_ += "]}}}</script>\n</body>\n</html>\n";
  }

 private:
  // css- and six or seven base-36 characters, like the names a CSS-in-JS library generates.
  void class_name() {
    out_ += "css-";
    const std::uint32_t length = 6 + random_.below(2);
    for (std::uint32_t i = 0; i < length; ++i) out_ += kBase36[random_.below(36)];
  }
  // The first name is always of the css- form. Each later one has a one in three chance of a short
  // form: draws 8, 10 and 42 give "e8k42".
  void classes(int count) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) out_ += ' ';
      // The test of i comes first, so no number is drawn for the first name.
      if (i > 0 && random_.below(3) == 0) {
        out_ += 'e';
        number(random_.below(9));
        out_ += kBase36[10 + random_.below(26)];
        number(random_.below(100));
      } else {
        class_name();
      }
    }
  }
  void number(std::uint32_t value) { out_ += std::to_string(value); }
  // Leaves the divs open; the caller must pass the same count to close_divs or the nesting breaks.
  void open_divs(int count) {
    for (int i = 0; i < count; ++i) {
      out_ += "<div class=\"";
      classes(1 + static_cast<int>(random_.below(2)));
      out_ += "\">";
    }
  }
  void close_divs(int count) {
    for (int i = 0; i < count; ++i) out_ += "</div>";
  }
  void icon() {
    out_ += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" width=\"16\" "
            "height=\"16\" aria-hidden=\"true\" focusable=\"false\" class=\"";
    class_name();
    out_ += "\"><path fill=\"currentColor\" d=\"";
    out_ += random_.pick(kIconPaths);
    out_ += "\"/></svg>";
  }

  void write_head() {
    out_ += "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            "<title>Wohnungen mieten in Musterstadt &ndash; Seite 2 | Immobilien</title>\n"
            "<link rel=\"preconnect\" href=\"https://cdn.example.net\" crossorigin>\n"
            "<link rel=\"stylesheet\" href=\"/_next/static/css/app.css\">\n<style data-emotion=\"css\">";
    // The 120 pairs of rules use freshly drawn names, not those of the elements in the body. They
    // give the head bulk whatever size is asked.
    for (int i = 0; i < 120; ++i) {
      out_ += '.';
      class_name();
      out_ += "{display:flex;-webkit-box-align:center;align-items:center;margin:0 0 ";
      number(random_.below(32));
      out_ += "px;font-family:\"Helvetica Neue\",Arial,sans-serif;color:#";
      for (int d = 0; d < 6; ++d) out_ += kBase36[random_.below(16)];
      out_ += ";}\n@media (min-width:768px){.";
      class_name();
      out_ += ">div{padding:8px 16px;}}\n";
    }
    // The bare < and && are legal here because script content is raw text; they give a parser
    // something that looks like a tag or an entity but is neither.
    out_ += "</style>\n<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer."
            "push(arguments);}if(window.innerWidth<768&&!window.matchMedia('(hover:hover)')."
            "matches){document.documentElement.className+=' touch';}</script>\n</head>\n";
  }

  void write_header() {
    out_ += "<header class=\"";
    classes(2);
    out_ += "\"><nav aria-label=\"Hauptnavigation\"><ul class=\"";
    class_name();
    out_ += "\">";
    for (std::string_view item : {"Mieten", "Kaufen", "Neubau", "Gewerbe", "Ratgeber"}) {
      out_ += "<li><a href=\"/";
      out_ += item;
      out_ += "\" class=\"";
      class_name();
      out_ += "\">";
      out_ += item;
      out_ += "</a></li>";
    }
    out_ += "</ul></nav></header>\n<h1 class=\"";
    class_name();
    out_ += "\">1.234 Mietwohnungen in Musterstadt</h1>\n";
  }

  // Server-rendered CSS-in-JS puts the rules of a component's classes in a style element just
  // before the component.
  void write_component_style() {
    // Two to five rules, each with an even chance of a media query after it.
    out_ += "<style data-emotion=\"css\">";
    const std::uint32_t rules = 2 + random_.below(4);
    for (std::uint32_t i = 0; i < rules; ++i) {
      out_ += '.';
      class_name();
      out_ += "{position:relative;display:-webkit-box;display:-webkit-flex;display:flex;"
              "-webkit-flex-direction:column;flex-direction:column;gap:";
      number(random_.below(24));
      out_ += "px;border-radius:4px;background-color:#";
      for (int d = 0; d < 6; ++d) out_ += kBase36[random_.below(16)];
      out_ += ";}";
      if (random_.below(2) == 0) {
        out_ += "@media (min-width: 768px){.";
        class_name();
        out_ += ">*:not(:last-child){margin-right:12px;}}";
      }
    }
    out_ += "</style>";
  }

  void write_card(int card) {
    // The listing's facts are drawn once, before any output, so that the HTML card and its JSON
    // object agree. Rooms run from 1 to 5, area from 25 to 144 and rent from 350 to 2549.
    const std::uint32_t rooms = 1 + random_.below(5);
    const std::uint32_t area = 25 + random_.below(120);
    const std::uint32_t rent = 350 + random_.below(2200);
    // Runs from 10000000 to 99999998, so an id always has eight digits. Nothing stops two cards
    // from drawing the same one.
    const std::uint32_t id = 10000000 + random_.next() % 89999999;
    // Between 6 and 11 nested divs; the value is kept because close_divs needs it at the end of
    // the card.
    const int wrappers = 6 + static_cast<int>(random_.below(6));
    const std::string_view title = random_.pick(kTitles);
    const std::string_view street = random_.pick(kStreets);
    const std::string_view district = random_.pick(kDistricts);
    const std::uint32_t house = 1 + random_.below(120);
    const std::uint32_t postcode = 10000 + random_.below(89999);
    write_component_style();
    out_ += "<article data-testid=\"result-list-entry\" data-id=\"";
    number(id);
    out_ += "\" class=\"";
    classes(2);
    out_ += "\">";
    open_divs(wrappers);
    out_ += "<a href=\"/expose/";
    number(id);
    out_ += "?referrer=RESULT_LIST_LISTING&amp;searchType=district\" class=\"";
    class_name();
    out_ += "\" tabindex=\"-1\"><picture><source srcset=\"https://pictures.example.net/listings/";
    number(id);
    out_ += "/1.webp 1x, https://pictures.example.net/listings/";
    number(id);
    out_ += "/1@2x.webp 2x\" type=\"image/webp\"><img src=\"https://pictures.example.net/"
            "listings/";
    number(id);
    out_ += "/1.jpg\" alt=\"Außenansicht\" loading=\"lazy\" width=\"320\" height=\"240\">"
            "</picture></a><div class=\"";
    classes(2);
    out_ += "\"><h2 class=\"";
    class_name();
    out_ += "\">";
    write_title(title, rooms);
    out_ += "</h2>";
    icon();
    out_ += "<span class=\"";
    class_name();
    out_ += "\">";
    out_ += street;
    out_ += ' ';
    number(house);
    out_ += ", ";
    number(postcode);
    out_ += " Musterstadt-";
    out_ += district;
    out_ += "</span>";
    // The facts the built-in record collects.
    out_ += "<div class=\"css-19re50j ";
    // A drawn name follows the fixed one, so a reader must match one class in the list rather than
    // the whole attribute.
    class_name();
    out_ += "\">";
    // Wraps one value in a div and a p. The callback runs between the tags and appends directly to
    // the page, so its own draws come after those of the two class names.
    auto fact = [&](auto&& write_value) {
      out_ += "<div class=\"";
      class_name();
      out_ += "\"><p class=\"css-svet6u ";
      class_name();
      out_ += "\">";
      write_value();
      out_ += "</p></div>";
    };
    fact([&] {
      number(rooms);
      out_ += " Zimmer";
    });
    // The decimal is drawn here and appears only in the HTML: an area of 57 with a draw of 3 shows
    // as "57,3", while the JSON says 57.
    fact([&] {
      number(area);
      out_ += ",";
      number(random_.below(10));
      out_ += "&nbsp;m²";
    });
    fact([&] {
      number(rent);
      out_ += "&nbsp;&euro; Kaltmiete";
    });
    out_ += "</div><ul class=\"";
    class_name();
    out_ += "\">";
    // From 0 to 3 tags, so the list may be empty, and the same tag may appear twice.
    const std::uint32_t tags = random_.below(4);
    for (std::uint32_t i = 0; i < tags; ++i) {
      out_ += "<li class=\"";
      class_name();
      out_ += "\">";
      out_ += random_.below(2) == 0 ? "Balkon/Terrasse" : "Einbauküche";
      out_ += "</li>";
    }
    out_ += "</ul><button type=\"button\" aria-label=\"Merken\" class=\"";
    classes(2);
    out_ += "\"><svg viewBox=\"0 0 24 24\" width=\"24\" height=\"24\"><path d=\"";
    out_ += kIconPaths[1];
    out_ += "\"></path></svg></button></div>";
    // Puts a comment in cards 3, 10, 17 and so on, inside the wrapper divs.
    if (card % 7 == 3) {
      out_ += "<!-- ad slot ";
      number(static_cast<std::uint32_t>(card));
      out_ += " -->";
    }
    close_divs(wrappers);
    out_ += "</article>\n";
    write_listing_state(id, title, rooms, area, rent, street, house, postcode, district);
  }

  void write_title(std::string_view title, std::uint32_t rooms) {
    // For "Helle {R}-Zimmer" the mark is 6, so the text before it, the number and the text from 9
    // on make "Helle 3-Zimmer". Without a mark, npos + 3 would wrap to 2 and most of the title
    // would appear twice.
    const std::size_t mark = title.find("{R}");
    out_ += title.substr(0, mark);
    number(rooms);
    out_ += title.substr(mark + 3);
  }

  // The listing again as the JSON state that the page hands to its scripts; escaped the way
  // such state is, so it holds no "<" and no "&".
  void write_listing_state(std::uint32_t id, std::string_view title, std::uint32_t rooms,
                           std::uint32_t area, std::uint32_t rent, std::string_view street,
                           std::uint32_t house, std::uint32_t postcode,
                           std::string_view district) {
    std::string& json = state_;
    auto text = [&](std::string_view value) {
      for (char c : value) {
        if (c == '&') {
          json += "\\u0026";
        } else {
          json += c;
        }
      }
    };
    auto num = [&](std::uint32_t value) { json += std::to_string(value); };
    // An empty buffer marks the first listing, so commas fall only between objects; nothing else
    // may be put in the buffer beforehand.
    json += json.empty() ? "" : ",";
    json += "{\"@id\":\"";
    num(id);
    json += "\",\"title\":\"";
    text(title.substr(0, title.find("{R}")));
    num(rooms);
    text(title.substr(title.find("{R}") + 3));
    json += "\",\"address\":{\"street\":\"";
    text(street);
    json += "\",\"houseNumber\":\"";
    num(house);
    json += "\",\"postcode\":\"";
    num(postcode);
    json += "\",\"city\":\"Musterstadt\",\"quarter\":\"";
    text(district);
    json += "\",\"wgs84Coordinate\":{\"latitude\":5";
    num(random_.below(1000000));
    json += ",\"longitude\":9.";
    num(random_.below(1000000));
    json += "}},\"price\":{\"value\":";
    num(rent);
    json += ",\"currency\":\"EUR\",\"marketingType\":\"RENT\",\"priceIntervalType\":\"MONTH\"},"
            "\"livingSpace\":";
    num(area);
    json += ",\"numberOfRooms\":";
    num(rooms);
    json += ",\"balcony\":";
    // A separate draw, not tied to the tags shown in the HTML card.
    json += random_.below(2) == 0 ? "true" : "false";
    json += ",\"builtInKitchen\":";
    json += random_.below(2) == 0 ? "true" : "false";
    json += ",\"galleryAttachments\":[";
    // Three to eight pictures, numbered from 1 as in the card's image links; only the first is
    // marked as the title picture.
    const std::uint32_t pictures = 3 + random_.below(6);
    for (std::uint32_t i = 0; i < pictures; ++i) {
      if (i > 0) json += ',';
      json += "{\"@xsi.type\":\"common:Picture\",\"urls\":[{\"size\":\"SCALE_AND_CROP\","
              "\"href\":\"https://pictures.example.net/listings/";
      num(id);
      json += '/';
      num(i + 1);
      json += ".jpg/ORIG/resize/%WIDTH%x%HEIGHT%/format/webp\"}],\"titlePicture\":";
      json += i == 0 ? "true" : "false";
      json += '}';
    }
    json += "],\"realtor\":{\"company\":\"Muster Immobilien GmbH \\u0026 Co. KG\",\"phone\":\"+49 ";
    num(100 + random_.below(900));
    json += ' ';
    num(random_.below(10000000));
    json += "\"},\"description\":\"Die Wohnung befindet sich im ";
    num(1 + random_.below(5));
    json += ". Obergeschoss eines gepflegten Mehrfamilienhauses. Sie verfügt über ein "
            "großzügiges Wohnzimmer, eine moderne Küche sowie ein Tageslichtbad mit Dusche "
            "und Wanne. Öffentliche Verkehrsmittel, Einkaufsmöglichkeiten und Schulen sind "
            "fußläufig erreichbar.\"}";
  }

  // Takes the number of cards written so far, not a card index. The loop bound in the script is 0
  // to 49, and its bare < and && again test raw text handling.
  void write_inline_script(int card) {
    out_ += "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\","
            "\"@type\":\"ItemList\",\"position\":";
    number(static_cast<std::uint32_t>(card));
    out_ += ",\"name\":\"Wohnungen &amp; Häuser\",\"url\":\"https://www.example.net/"
            "suche?page=2&amp;sort=neu\"}</script>\n<script>(function(){var i=0;for(;i<";
    number(random_.below(50));
    out_ += ";i++){if(i%2&&window.__ads)window.__ads.push({slot:'res-'+i});}})();</script>\n";
  }

  void write_footer() {
    out_ += "<footer class=\"";
    classes(2);
    out_ += "\"><p>&copy; 2024 Immobilienportal GmbH &middot; <a href=\"/impressum\">Impressum"
            "</a> &middot; <a href=\"/datenschutz\">Datenschutz</a></p><p>Alle Angaben ohne "
            "Gewähr. Preise zzgl. Nebenkosten &amp; Kaution.</p></footer>\n";
  }

  std::string& out_;
  // Declared after out_ and set up in that order by the constructor; every part of the page draws
  // from this one sequence.
  Random random_;
  std::string state_;  // the JSON state of the listings written so far
};

}  // namespace

std::string generate_listing_page(std::size_t size, std::uint32_t seed) {
  std::string page;
  // Room for the overshoot and the closing markup, to avoid most regrowth: 1 MB reserves 1118208
  // bytes. It is only an estimate, and the string still grows if a page needs more.
  page.reserve(size + size / 16 + 4096);
  PageWriter(page, seed).write(size);
  return page;
}

const std::string& listing_page(std::size_t megabytes) {
  // One slot for each size from 0 to 100; the index is not checked, so a larger value is out of
  // bounds.
  static std::string pages[101];
  std::string& page = pages[megabytes];
  // A generated page is never empty, even for size 0, so an empty slot means not yet made. The
  // fill takes no lock, so first calls for the same size must not overlap between threads. The
  // returned reference stays valid until the statics are destroyed at exit.
  if (page.empty()) page = generate_listing_page(megabytes << 20, kListingSeed);
  return page;
}

std::string read_page_file(const char* path) {
  // Binary mode keeps line endings as they are in the file, so byte counts match on platforms that
  // translate them.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::perror(path);
    std::exit(1);
  }
  // The empty braces make the end-of-stream iterator, so the copy runs until the stream gives no
  // more bytes; an empty file gives an empty string.
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace bench
