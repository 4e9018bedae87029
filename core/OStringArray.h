// The array of OString values. It owns its strings: dropping a slot releases its string.
// Growth that cannot be had throws std::bad_alloc.
#pragma once

#include "core/OBuffer.h"
#include "core/OString.h"
#include "platform/win32.h"

class OStringArray {
 public:
  OStringArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
  OStringArray(const OStringArray& other);
  OStringArray& operator=(const OStringArray& other);
  virtual ~OStringArray();

  int GetSize() const { return m_nSize; }
  // Clamped at 0; new slots are empty strings, dropped slots release theirs.
  void SetSize(int nNewSize);

  // No range check: callers keep the index below the count.
  OString& operator[](int nIndex) { return m_pData[nIndex]; }
  const OString& operator[](int nIndex) const { return m_pData[nIndex]; }
  const OString& GetAt(int nIndex) const { return m_pData[nIndex]; }
  OString& ElementAt(int nIndex) { return m_pData[nIndex]; }
  void SetAt(int nIndex, const OString& value) { m_pData[nIndex] = value; }

  // Returns the new element's index.
  int Add(const OString& value);
  // Index clamped at 0; beyond the count the gap is filled with empty strings.
  void InsertAt(int nIndex, const OString& value);
  // Out-of-range indexes do nothing.
  void RemoveAt(int nIndex);
  void RemoveAll() { SetSize(0); }

  // Ascending by OString::Compare; not stable.
  void Sort();
  // Replaces the contents by the pieces of the text between separators.
  void Split(const OString& text, const char* pszSeparator);

  // Every string as UTF-8 followed by CR LF; returns the byte length.
  int JoinUtf8Lines(OBuffer<unsigned char>& out) const;
  // The non-empty strings, each with a zero unit, then a final zero (REG_MULTI_SZ); returns
  // the length in units.
  int ToMultiString(OBuffer<WCHAR>& out) const;

 private:
  void Grow(int nNeeded);

  OString* m_pData;
  int m_nSize;
  int m_nMaxSize;
  int m_nGrowBy;
};
