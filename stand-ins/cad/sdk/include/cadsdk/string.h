// Value types for text and arrays. Wide text is UTF-32 (ACHAR is wchar_t).
#pragma once

#include <string>
#include <vector>

#include "cadsdk/adesk.h"

// Holds wide text in m_text, beside a UTF-8 string that is mutable so that a const method can fill
// it. Pointers from kwszPtr() and the implicit conversion lead into m_text: taken from a
// temporary, they end with the full expression.
class CADSDK_API AcString {
 public:
  AcString() = default;
  AcString(const ACHAR* text);  // NOLINT: implicit like the SDK's
  AcString(const std::wstring& text) : m_text(text) {}
  static AcString fromUtf8(const char* text);

  const ACHAR* kwszPtr() const { return m_text.c_str(); }
  const char* utf8Ptr() const;
  int length() const { return static_cast<int>(m_text.size()); }
  bool isEmpty() const { return m_text.empty(); }
  bool operator==(const AcString& other) const { return m_text == other.m_text; }
  bool operator!=(const AcString& other) const { return m_text != other.m_text; }
  // Null is tested first because comparing a std::wstring with a null pointer is undefined; null
  // thus equals no string, not even an empty one.
  bool operator==(const ACHAR* other) const { return other != nullptr && m_text == other; }
  // Negative, zero or positive, comparing ASCII letters without regard to case.
  int compareNoCase(const AcString& other) const;
  operator const ACHAR*() const { return m_text.c_str(); }  // NOLINT

  const std::wstring& wide() const { return m_text; }

 private:
  std::wstring m_text;
  mutable std::string m_utf8;
};

template <class T>
class AcArray {
 public:
  AcArray() = default;
  int length() const { return static_cast<int>(m_items.size()); }
  bool isEmpty() const { return m_items.empty(); }
  // There is no range check: an index outside 0 to length() - 1 is undefined behaviour.
  T& operator[](int i) { return m_items[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const { return m_items[static_cast<std::size_t>(i)]; }
  // A bad index throws std::out_of_range, -1 included, since the cast turns it into a huge
  // unsigned value.
  T& at(int i) { return m_items.at(static_cast<std::size_t>(i)); }
  const T& at(int i) const { return m_items.at(static_cast<std::size_t>(i)); }
  // Returns the new item's index, 0 for the first. Growth may move the items, so references taken
  // earlier can dangle.
  int append(const T& value) {
    m_items.push_back(value);
    return length() - 1;
  }
  void removeAll() { m_items.clear(); }
  auto begin() { return m_items.begin(); }
  auto end() { return m_items.end(); }
  auto begin() const { return m_items.begin(); }
  auto end() const { return m_items.end(); }

 private:
  std::vector<T> m_items;
};
