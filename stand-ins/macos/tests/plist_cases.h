// One table of property-list documents, read by the library test and, through the real
// program, by the plutil test, so both readers are held to the same answers.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace plist_cases {

// How a lookup of the case's key must end. The first four need a document that parses: not_dict is
// about its root, not_scalar about the value found under the key. With refused the parse itself
// fails.
enum class Expect { value, missing, not_scalar, not_dict, refused };

// The name doubles as the gtest parameter name, so it must be unique and made of letters, digits
// or underscores. For missing, not_scalar and not_dict the text stays empty, as neither test
// compares it.
struct Case {
  std::string name;
  std::string document;
  std::string key;
  Expect expect;
  std::string text;  // value: the printed text; refused: the start of the reason
};

// gtest prints a parameter through this operator; the name alone keeps whole documents, some with
// raw bytes, out of the report.
inline std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Called directly where the root itself is under test, as in ArrayRoot and TwoValues; cases about
// entries go through dict instead.
inline std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

// Entries go in as written, without escaping, so a case can hold broken markup or bad bytes. The
// layout matters to truncated: its 12 characters are the 10 of the plist end tag with the newlines
// around it, plus the last 2 of the dict end tag. Other closing lines would move that cut.
inline std::string dict(const std::string& entries) { return wrap("<dict>\n" + entries + "\n</dict>"); }

// Cut inside the closing tags, after the body.
inline std::string truncated(const std::string& document) { return document.substr(0, document.size() - 12); }

// Both suites take their cases from here, so a new entry runs twice, against the parser and
// against the program. Its text has to suit both: the value without the newline the program adds,
// or the reason without the program's prefix.
inline std::vector<Case> all() {
  using E = Expect;
  // Some values sit on a boundary: 9223372036854775807 is the largest signed 64-bit integer and
  // must print, while one more is refused. Others pin the printed form: -0042 becomes -42, 1.50
  // becomes 1.5, and Base64 split over two lines is joined. Literals break off before an "e"
  // because the hex escape in front would otherwise take it in as another digit. Binary passes the
  // length 19 to include the literal's closing zero byte after the 18 written ones.
  return {
      {"Entities", dict("<key>K</key><string>a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos; &#65;&#x42;</string>"),
       "K", E::value, "a <b> & \"c\" 'd' AB"},
      {"CData", dict("<key>K</key><string><![CDATA[<raw> &amp;]]></string>"), "K", E::value, "<raw> &amp;"},
      {"WhiteSpaceKept", dict("<key>K</key><string>  two  spaces\n next </string>"), "K", E::value,
       "  two  spaces\n next "},
      {"EmptyString", dict("<key>K</key><string/>"), "K", E::value, ""},
      {"Utf8AndBom", "\xEF\xBB\xBF" + dict("<key>K</key><string>Gr\xC3\xBC\xC3\x9F" "e</string>"), "K", E::value,
       "Gr\xC3\xBC\xC3\x9F" "e"},
      {"Integer", dict("<key>K</key><integer>-0042</integer>"), "K", E::value, "-42"},
      {"IntegerPlus", dict("<key>K</key><integer>+7</integer>"), "K", E::value, "7"},
      {"IntegerMax", dict("<key>K</key><integer>9223372036854775807</integer>"), "K", E::value,
       "9223372036854775807"},
      {"IntegerMin", dict("<key>K</key><integer>-9223372036854775808</integer>"), "K", E::value,
       "-9223372036854775808"},
      {"Real", dict("<key>K</key><real>0.1</real>"), "K", E::value, "0.1"},
      {"RealTrailingZero", dict("<key>K</key><real>1.50</real>"), "K", E::value, "1.5"},
      {"RealExponent", dict("<key>K</key><real>1e3</real>"), "K", E::value, "1000"},
      {"True", dict("<key>K</key><true/>"), "K", E::value, "true"},
      {"False", dict("<key>K</key><false/>"), "K", E::value, "false"},
      {"Date", dict("<key>K</key><date>2026-12-15T19:10:00Z</date>"), "K", E::value, "2026-12-15T19:10:00Z"},
      {"Data", dict("<key>K</key><data>\n  aGVs\n  bG8=\n</data>"), "K", E::value, "aGVsbG8="},
      {"KeyOrderAndComments", dict("<!-- c --><key>A</key><string>1</string><key>K</key><string>2</string>"),
       "K", E::value, "2"},
      {"KeyOnlyInNestedDict", dict("<key>Outer</key><dict><key>K</key><string>deep</string></dict>"), "K",
       E::missing, ""},
      {"StringEqualToKey", dict("<key>Other</key><string>K</string>"), "K", E::missing, ""},
      {"KeyComparedExactly", dict("<key>k</key><string>lower</string>"), "K", E::missing, ""},
      {"DottedKeyNotAPath", dict("<key>A</key><dict><key>B</key><string>x</string></dict>"), "A.B",
       E::missing, ""},
      {"ArrayValue", dict("<key>K</key><array><string>x</string></array>"), "K", E::not_scalar, ""},
      {"DictValue", dict("<key>K</key><dict/>"), "K", E::not_scalar, ""},
      {"ArrayRoot", wrap("<array><string>K</string></array>"), "K", E::not_dict, ""},
      {"RepeatedKey", dict("<key>K</key><string>1</string><key>K</key><string>2</string>"), "K", E::refused,
       "repeated key \"K\""},
      {"KeyWithoutValue", dict("<key>K</key>"), "K", E::refused, "key \"K\" without a value"},
      {"KeyFollowedByKey", dict("<key>K</key><key>L</key><string>x</string>"), "K", E::refused,
       "key \"K\" without a value"},
      {"UnknownElement", dict("<key>K</key><color>red</color>"), "K", E::refused, "unknown element <color>"},
      {"StrayText", dict("loose<key>K</key><string>x</string>"), "K", E::refused, "stray text inside <dict>"},
      {"BadInteger", dict("<key>K</key><integer>12a</integer>"), "K", E::refused, "bad integer"},
      {"IntegerOverflow", dict("<key>K</key><integer>9223372036854775808</integer>"), "K", E::refused,
       "bad integer"},
      {"BadReal", dict("<key>K</key><real>1.2.3</real>"), "K", E::refused, "bad real"},
      {"BadBase64", dict("<key>K</key><data>@@@@</data>"), "K", E::refused, "bad Base64 data"},
      {"BadDate", dict("<key>K</key><date>yesterday</date>"), "K", E::refused, "bad date"},
      {"UnknownEntity", dict("<key>K</key><string>&nbsp;</string>"), "K", E::refused, "unknown entity &nbsp;"},
      {"TwoValues", wrap("<dict/><dict/>"), "K", E::refused, "<plist> must hold exactly one value"},
      {"Binary", std::string("bplist00\xD1\x01\x02QKQv\x08\x0B\x0D", 19), "K", E::refused,
       "binary property lists are not supported"},
      {"Json", "{\"K\": \"v\"}", "K", E::refused, "not an XML document"},
      {"OpenStep", "{ K = v; }", "K", E::refused, "not an XML document"},
      {"Truncated", truncated(dict("<key>K</key><string>v</string>")), "K", E::refused, "malformed XML"},
      {"OtherEncoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><dict><key>K</key><string>v</string></dict></plist>",
       "K", E::refused, "unsupported encoding ISO-8859-1"},
      {"InvalidUtf8", dict("<key>K</key><string>\xFF</string>"), "K", E::refused, "invalid UTF-8"},
      {"ExternalEntityNeverLoaded",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [ <!ENTITY x SYSTEM \"file:///etc/hostname\"> ]>\n"
       "<plist><dict><key>K</key><string>&x;</string></dict></plist>",
       "K", E::refused, "DOCTYPE internal subsets are not supported"},
  };
}

}  // namespace plist_cases
