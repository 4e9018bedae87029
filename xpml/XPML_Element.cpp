/*
 * Turns the bytes behind a tag's name into a list of name and value pairs that the element owns.
 * The constructor scans a private copy, cuts each pair out of it in place, and passes the pieces
 * to AddAttribute, which stores copies of its own. Malformed text ends the scan quietly and keeps
 * the pairs already read, while a failed allocation throws after what was built is freed.
 */
#include "xpml/XPML_Element.h"

#include <cstring>
#include <new>

#include "core/OBuffer.h"
#include "core/OTextUtilities.h"

namespace {

char* CopyText(const char* text, size_t count) {
  char* copy = new char[count + 1];
  if (count > 0) memcpy(copy, text, count);
  copy[count] = 0;
  return copy;
}

bool IsWhiteSpace(BYTE c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Narrower than IsWhiteSpace: a vertical tab or form feed stays part of an unquoted value.
bool IsValueEnd(BYTE c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

}  // namespace

XPML_Attribute::XPML_Attribute(const char* name_, const char* value_) : name(nullptr), value(nullptr) {
  name = CopyText(name_ ? name_ : "", name_ ? strlen(name_) : 0);
  try {
    value = CopyText(value_ ? value_ : "", value_ ? strlen(value_) : 0);
  } catch (...) {
    // The destructor does not run when a constructor throws, so the name is freed here.
    delete[] name;
    throw;
  }
}

XPML_Attribute::~XPML_Attribute() {
  delete[] name;
  delete[] value;
}

XPML_Element::XPML_Element(const OString& name_, const BYTE* attributeText, INT32 attributeLength) : name(name_) {
  if (attributeText == nullptr || attributeLength <= 0) return;
  try {
    // The attribute text is read from a zero-terminated copy: a zero byte ends every text.
    OBuffer<char> scratch((size_t)attributeLength + 1);
    char* copy = scratch.data;
    memcpy(copy, attributeText, (size_t)attributeLength);
    copy[attributeLength] = 0;
    const BYTE* text = (const BYTE*)copy;
    INT32 length = attributeLength;
    INT32 pos = 0;
    // With n = "x y" k=5 (13 bytes), the first pass takes bytes 5 to 7 as the value and leaves pos
    // at 9; the second takes the 5 and ends at 13.
    while (pos < length) {
      while (pos < length && IsWhiteSpace(text[pos])) pos++;
      const void* equals = memchr(text + pos, '=', (size_t)(length - pos));
      if (equals == nullptr) break;
      INT32 nameStart = pos;
      INT32 nameEnd = (INT32)((const BYTE*)equals - text);
      pos = nameEnd + 1;
      while (nameEnd > nameStart && IsWhiteSpace(text[nameEnd - 1])) nameEnd--;
      while (pos < length && IsWhiteSpace(text[pos])) pos++;
      INT32 valueStart;
      INT32 valueEnd;
      if (pos < length && (text[pos] == '"' || text[pos] == '\'')) {
        const void* quote = memchr(text + pos + 1, text[pos], (size_t)(length - pos - 1));
        // A quote that is never closed drops this attribute and whatever follows it.
        if (quote == nullptr) break;
        valueStart = pos + 1;
        valueEnd = (INT32)((const BYTE*)quote - text);
        pos = valueEnd + 1;
      } else {
        valueStart = pos;
        while (pos < length && !IsValueEnd(text[pos])) pos++;
        valueEnd = pos;
        if (pos < length) pos++;
      }
      // Cut both texts where they end (a zero byte ends them earlier).
      copy[nameEnd] = 0;
      // An unquoted value running to the end has valueEnd equal to length, which is the copy's
      // extra byte.
      copy[valueEnd] = 0;
      const char* value = copy + valueStart;
      if (strchr(value, '%') != nullptr) {
        OString escaped;
        escaped = value;
        OString plain = UnescapeXpmlEntities(escaped);
        AddAttribute(copy + nameStart, plain.GetNarrow());
      } else {
        AddAttribute(copy + nameStart, value);
      }
    }
  } catch (...) {
    for (INT32 i = 0; i < attributes.GetSize(); i++) delete attributes[i];
    throw;
  }
}

void XPML_Element::AddAttribute(const char* attributeName, const char* value) {
  XPML_Attribute* attribute = new XPML_Attribute(attributeName, value);
  INT32 before = attributes.GetSize();
  attributes.Add(attribute);
  if (attributes.GetSize() != before + 1) {
    // The list could not grow; it says so only by staying as it was.
    delete attribute;
    throw std::bad_alloc();
  }
}

XPML_Element::~XPML_Element() {
  for (INT32 i = 0; i < attributes.GetSize(); i++) delete attributes[i];
}
