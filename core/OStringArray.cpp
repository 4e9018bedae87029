#include "core/OStringArray.h"

#include <cstring>
#include <new>
#include <utility>

#include "core/OUtf8.h"

namespace {

OString* AllocateSlots(int n) {
  return static_cast<OString*>(::operator new(static_cast<size_t>(n) * sizeof(OString)));
}

}  // namespace

OStringArray::OStringArray(const OStringArray& other) : OStringArray() { *this = other; }

OStringArray& OStringArray::operator=(const OStringArray& other) {
  if (this == &other) return *this;
  SetSize(0);
  if (other.m_nSize == 0) return *this;
  m_pData = AllocateSlots(other.m_nSize);
  for (int i = 0; i < other.m_nSize; ++i) new (m_pData + i) OString(other.m_pData[i]);
  m_nSize = other.m_nSize;
  m_nMaxSize = other.m_nSize;
  return *this;
}

OStringArray::~OStringArray() { SetSize(0); }

// Growth follows the arrays' rule: the grow-by, or an eighth of the count between 4 and 1024.
void OStringArray::Grow(int nNeeded) {
  int nCapacity = nNeeded;
  if (m_pData != nullptr) {
    long long nStep = m_nGrowBy;
    if (nStep == 0) {
      nStep = m_nSize / 8;
      nStep = nStep < 4 ? 4 : (nStep > 1024 ? 1024 : nStep);
    }
    long long nNew = static_cast<long long>(m_nMaxSize) + nStep;
    if (nNew < nNeeded) nNew = nNeeded;
    if (nNew > 0x7FFFFFFF) nNew = 0x7FFFFFFF;
    nCapacity = static_cast<int>(nNew);
  }
  OString* pNew = AllocateSlots(nCapacity);  // throws std::bad_alloc; nothing changed yet
  for (int i = 0; i < m_nSize; ++i) {
    new (pNew + i) OString(std::move(m_pData[i]));
    m_pData[i].~OString();
  }
  ::operator delete(m_pData);
  m_pData = pNew;
  m_nMaxSize = nCapacity;
}

void OStringArray::SetSize(int nNewSize) {
  if (nNewSize < 0) nNewSize = 0;
  if (nNewSize == 0) {
    for (int i = 0; i < m_nSize; ++i) m_pData[i].~OString();
    ::operator delete(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
    m_nMaxSize = 0;
    return;
  }
  if (nNewSize > m_nMaxSize) Grow(nNewSize);
  for (int i = m_nSize; i < nNewSize; ++i) new (m_pData + i) OString();
  for (int i = nNewSize; i < m_nSize; ++i) m_pData[i].~OString();
  m_nSize = nNewSize;
}

int OStringArray::Add(const OString& value) {
  // The value may be one of this array's own slots: hold it before the block moves.
  OString copy(value);
  if (m_nSize == 0x7FFFFFFF) throw std::bad_alloc();
  int nIndex = m_nSize;
  SetSize(nIndex + 1);
  m_pData[nIndex] = std::move(copy);
  return nIndex;
}

void OStringArray::InsertAt(int nIndex, const OString& value) {
  OString copy(value);
  if (nIndex < 0) nIndex = 0;
  if (nIndex >= m_nSize) {
    if (nIndex == 0x7FFFFFFF) throw std::bad_alloc();
    SetSize(nIndex + 1);
  } else {
    if (m_nSize == 0x7FFFFFFF) throw std::bad_alloc();
    int nCount = m_nSize;
    SetSize(nCount + 1);
    for (int i = nCount; i > nIndex; --i) m_pData[i] = std::move(m_pData[i - 1]);
  }
  m_pData[nIndex] = std::move(copy);
}

void OStringArray::RemoveAt(int nIndex) {
  if (nIndex < 0 || nIndex >= m_nSize) return;
  m_pData[nIndex].Release();
  for (int i = nIndex; i + 1 < m_nSize; ++i) m_pData[i] = std::move(m_pData[i + 1]);
  m_pData[m_nSize - 1].~OString();
  --m_nSize;
}

void OStringArray::Sort() {
  for (int i = 0; i + 1 < m_nSize; ++i)
    for (int j = i + 1; j < m_nSize; ++j)
      if (m_pData[i].Compare(m_pData[j]) > 0) std::swap(m_pData[i], m_pData[j]);
}

void OStringArray::Split(const OString& text, const char* pszSeparator) {
  // The text may be one of this array's strings.
  OString source(text);
  SetSize(0);
  if (source.IsEmpty()) return;
  if (pszSeparator == nullptr || *pszSeparator == '\0') {
    Add(source);
    return;
  }
  int cchSeparator = static_cast<int>(strlen(pszSeparator));
  int nPos = 0;
  for (;;) {
    int nFound = source.Find(pszSeparator, nPos);
    if (nFound < 0) {
      Add(source.Mid(nPos));
      return;
    }
    Add(source.Mid(nPos, nFound - nPos));
    nPos = nFound + cchSeparator;
  }
}

namespace {

// The room a string's UTF-8 bytes need. A string of code page 1208 already holds its UTF-8 as
// its narrow form (GetNarrow encodes the wide form when only that one holds text).
size_t Utf8Room(const OString& s) {
  if (s.GetCodePage() == OSTRING_CP_UTF8) return strlen(s.GetNarrow());
  return 3 * WideLength(s.GetWide());
}

}  // namespace

int OStringArray::JoinUtf8Lines(OBuffer<unsigned char>& out) const {
  size_t cbTotal = 0;
  for (int i = 0; i < m_nSize; ++i) cbTotal += Utf8Room(m_pData[i]) + 2;
  OBuffer<unsigned char> work(cbTotal + 1);  // out of memory throws, out as it was
  unsigned char* pWork = work.data;
  size_t cb = 0;
  for (int i = 0; i < m_nSize; ++i) {
    const OString& s = m_pData[i];
    if (s.GetCodePage() == OSTRING_CP_UTF8) {
      // Its bytes as they stand: decoding and encoding again would not give back bytes
      // that are not well-formed UTF-8.
      const char* psz = s.GetNarrow();
      size_t n = strlen(psz);
      memcpy(pWork + cb, psz, n);
      cb += n;
    } else {
      const WCHAR* pszWide = s.GetWide();
      cb += Utf8EncodeUnits(pszWide, WideLength(pszWide), pWork + cb);
    }
    pWork[cb++] = 13;
    pWork[cb++] = 10;
  }
  out.Resize(cb);
  if (cb != 0) memcpy(out.data, pWork, cb);
  return static_cast<int>(cb);
}

int OStringArray::ToMultiString(OBuffer<WCHAR>& out) const {
  size_t cch = 1;
  for (int i = 0; i < m_nSize; ++i) {
    size_t n = WideLength(m_pData[i].GetWide());
    if (n != 0) cch += n + 1;
  }
  out.Resize(cch);
  size_t o = 0;
  for (int i = 0; i < m_nSize; ++i) {
    const WCHAR* pszWide = m_pData[i].GetWide();
    size_t n = WideLength(pszWide);
    if (n == 0) continue;
    memcpy(out.data + o, pszWide, n * sizeof(WCHAR));
    o += n;
    out.data[o++] = 0;
  }
  out.data[o] = 0;
  return static_cast<int>(cch);
}
