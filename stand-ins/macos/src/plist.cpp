/*
 * Parses an XML property list into a PlistValue tree and turns scalar values back into text.
 * parse_document refuses foreign encodings, lets tinyxml2 build the element tree and checks what
 * stands around the root; parse_value and parse_dict then recurse over the one value inside plist.
 * Bad input at any depth calls fail, whose exception parse_plist catches and returns as an Error.
 * read_plist checks the file's type and size, then passes its bytes to parse_plist.
 */
#include "macos/plist.h"

#include "utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

namespace macos {

namespace {

// Internal failure of the parser; turned into an Error at the module edge.
struct ParseFailure {
  std::string reason;
};

// Being noreturn, it can end a function that returns a value, as parse_value does for an unknown
// element.
[[noreturn]] void fail(std::string reason) { throw ParseFailure{std::move(reason)}; }

// The four characters XML counts as white space. std::isspace would also accept vertical tab and
// form feed, and depends on the locale.
bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_xml_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_space(text.back())) text.remove_suffix(1);
  return text;
}

// Writes one code point in one to four bytes: the lead byte carries the top bits, each later byte
// six more. U+20AC takes the three-byte branch and gives E2 82 AC. The caller has already excluded
// surrogates and values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// tinyxml2 runs with entity processing off, so the reader decides: the five predefined
// entities and character references only. An entity declared in a DOCTYPE is never
// expanded, so no document can pull in a file or a URL.
std::string decode_entities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    const std::size_t end = raw.find(';', i);
    if (end == std::string_view::npos) fail("unterminated entity reference");
    const std::string_view name = raw.substr(i + 1, end - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}}};
    bool named = false;
    for (const auto& [entity, character] : kNamed) {
      if (name == entity) {
        out += character;
        named = true;
        break;
      }
    }
    if (!named) {
      if (name.size() < 2 || name[0] != '#') fail("unknown entity &" + std::string(name) + ";");
      // Only a lower-case x selects hexadecimal: "&#x41;" leaves the digits "41" in base 16, which
      // is "A". With a capital X the digits are read as decimal and fail at the X.
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t code = 0;
      const auto [ptr, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
      // from_chars stops quietly at the first character it cannot use, so the end pointer must be
      // compared too; "&#12z;" would otherwise pass as 12. Zero, surrogates and values past
      // 0x10FFFF are refused because they are no XML characters.
      if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
          code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        fail("bad character reference &" + std::string(name) + ";");
      }
      append_utf8(out, code);
    }
    // Moves to the semicolon, and the loop's own step passes it. Decoded output is never scanned
    // again, so "&amp;lt;" yields the four characters "&lt;".
    i = end;
  }
  return out;
}

// The text content of a leaf element (string, key, integer, ...): text and CDATA only.
std::string leaf_text(const tinyxml2::XMLElement& element) {
  std::string text;
  for (const tinyxml2::XMLNode* child = element.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (const auto* t = child->ToText()) {
      // CDATA is literal, so "&amp;" inside it stays five characters; ordinary text still holds
      // its raw entities and is decoded here.
      text += t->CData() ? std::string(t->Value()) : decode_entities(t->Value());
    } else if (child->ToComment() != nullptr) {
      // A comment only splits the text: "ab", a comment and "cd" read as "abcd".
      continue;
    } else if (const auto* e = child->ToElement()) {
      fail("unexpected element <" + std::string(e->Name()) + "> inside <" + element.Name() + ">");
    } else {
      fail(std::string("unexpected markup inside <") + element.Name() + ">");
    }
  }
  return text;
}

// The element children of a container; only white space and comments may sit between them.
std::vector<const tinyxml2::XMLElement*> element_children(const tinyxml2::XMLElement& element) {
  std::vector<const tinyxml2::XMLElement*> children;
  for (const tinyxml2::XMLNode* child = element.FirstChild(); child != nullptr;
       child = child->NextSibling()) {
    if (const auto* e = child->ToElement()) {
      children.push_back(e);
    } else if (const auto* t = child->ToText()) {
      // Indentation arrives as text nodes because the parser preserves white space. The text is
      // tested undecoded, so a space written as "&#32;" is stray text, as is a CDATA section even
      // when blank.
      if (t->CData() || !trim(t->Value()).empty()) {
        fail(std::string("stray text inside <") + element.Name() + ">");
      }
    } else if (child->ToComment() == nullptr) {
      fail(std::string("unexpected markup inside <") + element.Name() + ">");
    }
  }
  return children;
}

std::int64_t parse_integer(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  std::uint64_t magnitude = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The negative range reaches one further: 2^63 is accepted after a minus sign, but only 2^63 - 1
  // without one.
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(INT64_MAX);
  // Reading into an unsigned type makes from_chars refuse a sign, so a second one, as in "--5",
  // fails here.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || magnitude > limit) {
    fail("bad integer \"" + std::string(text) + "\"");
  }
  // The subtraction is done unsigned, where wrapping is defined. For a magnitude of 2^63 it gives
  // 2^63 again, which converts to INT64_MIN; negating a signed value could not reach that.
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

double parse_real(std::string_view text) {
  text = trim(text);
  std::string_view digits = text;
  // from_chars accepts a leading minus but not a plus, so the plus is dropped here. The untouched
  // text is kept for the error message.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
    fail("bad real \"" + std::string(text) + "\"");
  }
  return value;
}

std::string parse_date(std::string_view text) {
  text = trim(text);
  // YYYY-MM-DDTHH:MM:SSZ, the form property lists write.
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  // The length is compared first, so text[i] stays in range in the loop. A "d" in the shape stands
  // for any digit and other characters must match exactly; the values of the fields are not
  // checked.
  bool good = text.size() == kShape.size();
  for (std::size_t i = 0; good && i < kShape.size(); ++i) {
    good = kShape[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == kShape[i];
  }
  if (!good) fail("bad date \"" + std::string(text) + "\"");
  return std::string(text);
}

constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::vector<std::uint8_t> parse_base64(std::string_view text) {
  std::string compact;
  for (char c : text) {
    if (!is_xml_space(c)) compact += c;
  }
  // With white space gone, Base64 comes in groups of four characters. Empty data passes and gives
  // no bytes.
  if (compact.size() % 4 != 0) fail("bad Base64 data");
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < compact.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = compact[i + k];
      if (c == '=') {
        // Padding only at the very end, at most two characters.
        if (i + 4 != compact.size() || k < 2) fail("bad Base64 data");
        ++padding;
        group <<= 6;
        continue;
      }
      // Once padding has started only more padding may follow, so "TQ=A" is refused.
      if (padding > 0) fail("bad Base64 data");
      const std::size_t index = kBase64.find(c);
      if (index == std::string_view::npos) fail("bad Base64 data");
      group = (group << 6) | static_cast<std::uint32_t>(index);
    }
    // Four characters make 24 bits, cut into three bytes from the top; each "=" drops one byte.
    // "TWE=" has the indexes 19, 22 and 4 and one padding, which gives 4D 61. The narrowing casts
    // discard the bits above each byte.
    bytes.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<std::uint8_t>(group));
  }
  return bytes;
}

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // A short last group is filled with zero bits, and "=" replaces the characters that hold no
    // data. The single byte 4D gives the indexes 19 and 16, so "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    out += kBase64[(group >> 18) & 0x3F];
    out += kBase64[(group >> 12) & 0x3F];
    out += n > 1 ? kBase64[(group >> 6) & 0x3F] : '=';
    out += n > 2 ? kBase64[group & 0x3F] : '=';
  }
  return out;
}

// Declared ahead because parse_dict and parse_value call each other.
PlistValue parse_value(const tinyxml2::XMLElement& element, int depth);

PlistDict parse_dict(const tinyxml2::XMLElement& element, int depth) {
  PlistDict dict;
  std::set<std::string> seen;
  const auto children = element_children(element);
  // Children are taken in pairs, key then value, so an odd count leaves a last key without a
  // value, and two keys in a row are caught before the second is read as a value.
  for (std::size_t i = 0; i < children.size(); i += 2) {
    if (std::string_view(children[i]->Name()) != "key") {
      fail("<" + std::string(children[i]->Name()) + "> without a key inside <dict>");
    }
    std::string key = leaf_text(*children[i]);
    if (i + 1 >= children.size()) fail("key \"" + key + "\" without a value");
    if (std::string_view(children[i + 1]->Name()) == "key") {
      fail("key \"" + key + "\" without a value");
    }
    // Keys are compared after entity decoding, so "A" and "&#65;" count as repeated. This check is
    // what lets PlistValue::find stop at its first match. The set keeps its own copy, since the
    // next line moves the key away.
    if (!seen.insert(key).second) fail("repeated key \"" + key + "\"");
    dict.push_back(PlistEntry{std::move(key), parse_value(*children[i + 1], depth + 1)});
  }
  return dict;
}

PlistValue parse_value(const tinyxml2::XMLElement& element, int depth) {
  // Deep nesting is legal XML but no plist of ours needs it; the limit keeps the
  // recursion bounded for hostile files.
  if (depth > 256) fail("nesting is too deep");
  const std::string_view name = element.Name();
  // Strings keep their white space exactly, while the number and date parsers trim theirs and
  // Base64 skips it anywhere.
  if (name == "string") return PlistValue(leaf_text(element));
  if (name == "integer") return PlistValue(parse_integer(leaf_text(element)));
  if (name == "real") return PlistValue(parse_real(leaf_text(element)));
  if (name == "date") return PlistValue(PlistDate{parse_date(leaf_text(element))});
  if (name == "data") return PlistValue(PlistData{parse_base64(leaf_text(element))});
  if (name == "true" || name == "false") {
    // An empty element, white space or comments are accepted inside a boolean; other content is an
    // error.
    if (!trim(leaf_text(element)).empty()) fail("stray text inside <" + std::string(name) + ">");
    return PlistValue(name == "true");
  }
  if (name == "array") {
    PlistArray array;
    for (const auto* child : element_children(element)) {
      // Arrays and dictionaries each add one level. The value directly inside plist has depth 0,
      // so a value at depth 256 is still read and one at 257 fails.
      array.push_back(parse_value(*child, depth + 1));
    }
    return PlistValue(std::move(array));
  }
  if (name == "dict") return PlistValue(parse_dict(element, depth));
  if (name == "key") fail("key outside a dictionary");
  fail("unknown element <" + std::string(name) + ">");
}

// Checks the XML declaration's encoding, when one is given.
void check_declaration(const tinyxml2::XMLDeclaration& declaration) {
  const std::string_view text = declaration.Value();
  const std::size_t at = text.find("encoding");
  // Without an encoding the declaration is accepted, since the bytes have already passed the UTF-8
  // check.
  if (at == std::string_view::npos) return;
  std::size_t i = text.find_first_of("\"'", at);
  if (i == std::string_view::npos) fail("malformed XML declaration");
  // The value may stand in either kind of quote and ends at the next one of the same kind.
  const char quote = text[i];
  const std::size_t end = text.find(quote, i + 1);
  if (end == std::string_view::npos) fail("malformed XML declaration");
  std::string encoding(text.substr(i + 1, end - i - 1));
  // Encoding names are compared without regard to case, so "UTF-8" passes; the error message
  // quotes the spelling in the document.
  for (char& c : encoding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (encoding != "utf-8" && encoding != "utf8") {
    fail("unsupported encoding " + std::string(text.substr(i + 1, end - i - 1)));
  }
}

PlistValue parse_document(std::string_view document) {
  // The UTF-8 byte order mark is dropped first, so the checks on the first bytes below see the
  // real start.
  if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
  if (document.starts_with("bplist")) fail("binary property lists are not supported");
  // Catches UTF-16 by its byte order mark, or without one by a zero byte: "<" is then stored as 3C
  // 00 or 00 3C. Testing this before the UTF-8 check gives the more precise message.
  if (document.starts_with("\xFE\xFF") || document.starts_with("\xFF\xFE") ||
      (document.size() >= 2 && (document[0] == '\0' || document[1] == '\0'))) {
    fail("unsupported encoding");
  }
  if (!detail::valid_utf8(document)) fail("invalid UTF-8");
  const std::string_view start = trim(document);
  if (start.empty()) fail("empty document");
  if (start.front() != '<') fail("not an XML document");

  // Entities are left raw for decode_entities, and white space is preserved so that strings come
  // out exactly as written.
  tinyxml2::XMLDocument xml(/*processEntities=*/false, tinyxml2::PRESERVE_WHITESPACE);
  if (xml.Parse(document.data(), document.size()) != tinyxml2::XML_SUCCESS) {
    fail(std::string("malformed XML: ") + xml.ErrorStr());
  }
  const tinyxml2::XMLElement* root = nullptr;
  // Walks the top-level nodes, before and after the root alike. Comments match no branch and are
  // skipped.
  for (const tinyxml2::XMLNode* node = xml.FirstChild(); node != nullptr;
       node = node->NextSibling()) {
    if (const auto* declaration = node->ToDeclaration()) {
      check_declaration(*declaration);
    } else if (const auto* unknown = node->ToUnknown()) {
      const std::string_view text = unknown->Value();
      // tinyxml2 ends a DOCTYPE at its first ">", so an internal subset leaves "]" text
      // behind; it is refused either way, and no entity it declares is ever used.
      if (!text.starts_with("DOCTYPE")) fail("unexpected markup before the root element");
      if (text.find('[') != std::string_view::npos) fail("DOCTYPE internal subsets are not supported");
    } else if (const auto* element = node->ToElement()) {
      if (root != nullptr) fail("more than one root element");
      root = element;
    } else if (const auto* text = node->ToText()) {
      if (!trim(text->Value()).empty()) fail("stray text outside the root element");
    }
  }
  if (root == nullptr) fail("no root element");
  if (std::string_view(root->Name()) != "plist") fail("the root element is not <plist>");
  const auto values = element_children(*root);
  if (values.size() != 1) fail("<plist> must hold exactly one value");
  // The result holds its own copies of all text, so it outlives the tinyxml2 document destroyed on
  // return.
  return parse_value(*values.front(), 0);
}

}  // namespace

const PlistValue* PlistValue::find(std::string_view key) const {
  const PlistDict* dict = as_dict();
  if (dict == nullptr) return nullptr;
  for (const PlistEntry& entry : *dict) {
    // The pointer leads into this object's own storage and is valid only while that value exists.
    if (entry.key == key) return &entry.value;
  }
  return nullptr;
}

Result<PlistValue> parse_plist(std::string_view document) {
  try {
    return parse_document(document);
  } catch (const ParseFailure& failure) {
    return make_error(errc::not_a_plist, failure.reason);
  }
}

Result<PlistValue> read_plist(const std::filesystem::path& file, std::size_t max_bytes) {
  // Non-blocking open so a FIFO planted at the path cannot hang the reader.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return system_error(errno);
  // Closes the descriptor on every way out, including an exception while the buffer grows. The
  // returned Error is built before the close runs, so errno is still the one from the failed call.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info{};
  if (::fstat(fd, &info) != 0) return system_error(errno);
  // A folder can be opened read-only, so it has to be recognised here; FIFOs, sockets and devices
  // fall to the next check.
  if (S_ISDIR(info.st_mode)) return system_error(EISDIR);
  if (!S_ISREG(info.st_mode)) return make_error(errc::invalid_argument, "Not a regular file");
  // Refuses a large file before reading any of it. A file of exactly max_bytes is accepted.
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) return system_error(EFBIG);
  std::string bytes;
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // The limit is checked again because the file may grow after fstat. At most one buffer beyond
    // the limit is ever held.
    if (bytes.size() > max_bytes) return system_error(EFBIG);
  }
  return parse_plist(bytes);
}

std::optional<std::string> plist_scalar_text(const PlistValue& value) {
  struct Visitor {
    std::optional<std::string> operator()(const std::string& s) const { return s; }
    std::optional<std::string> operator()(std::int64_t i) const { return std::to_string(i); }
    std::optional<std::string> operator()(double d) const {
      std::array<char, 64> buffer{};
      // Without a precision, to_chars writes the shortest text that reads back to the same double:
      // 0.1 gives "0.1" and 1.0 gives "1". That form needs at most 24 characters, so the buffer
      // always suffices and ec needs no check.
      const auto [ptr, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
      return std::string(buffer.data(), ptr);
    }
    std::optional<std::string> operator()(bool b) const { return b ? "true" : "false"; }
    std::optional<std::string> operator()(const PlistDate& d) const { return d.text; }
    std::optional<std::string> operator()(const PlistData& d) const { return encode_base64(d.bytes); }
    std::optional<std::string> operator()(const PlistArray&) const { return std::nullopt; }
    std::optional<std::string> operator()(const PlistDict&) const { return std::nullopt; }
  };
  return std::visit(Visitor{}, value.storage());
}

}  // namespace macos
