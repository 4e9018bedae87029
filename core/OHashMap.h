// Maps kept as parallel arrays sorted by the key's CRC-32 in descending order: a lookup is a
// short walk in the hash array and a key comparison within the run of equal hashes. The maps
// never delete what their values point to.
#pragma once

#include <zlib.h>

#include <utility>

#include "core/OArray.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "core/OTextUtilities.h"
#include "platform/win32.h"

template <class T>
class OHashMap {
 public:
  OHashMap() = default;
  virtual ~OHashMap() = default;

  OHashMap(const OHashMap&) = delete;
  OHashMap& operator=(const OHashMap&) = delete;

  int GetCount() const { return m_hashes.GetSize(); }
  T& GetValueAt(int nIndex) { return m_values[nIndex]; }
  const T& GetValueAt(int nIndex) const { return m_values[nIndex]; }
  DWORD GetHashAt(int nIndex) const { return m_hashes[nIndex]; }

  // The first index whose stored hash is not above the given one (count when all are above):
  // an entry inserted there keeps the order and goes in front of its equals.
  int FindHashPosition(DWORD dwHash) const {
    int nCount = m_hashes.GetSize();
    if (nCount == 0) return 0;
    // The array descends, so the entry for h sits near the fraction (0xFFFFFFFF - h) of it; the
    // walks below find the position from any start.
    int i = static_cast<int>(MulFraction32(0xFFFFFFFFu - dwHash, static_cast<DWORD>(nCount)));
    if (i >= nCount) i = nCount - 1;
    while (i >= 0 && m_hashes[i] <= dwHash) --i;
    if (i < 0) i = 0;
    while (i < nCount && m_hashes[i] > dwHash) ++i;
    return i;
  }

 protected:
  OTypedArray<T> m_values;
  OTypedArray<DWORD> m_hashes;
};

template <class T>
class OStringMap : public OHashMap<T> {
 public:
  // CRC-32 of the key's narrow form with its terminating zero: keys are case-sensitive.
  static DWORD Hash(const OString& key) {
    const char* psz = key.GetNarrow();
    if (psz == nullptr) psz = "";
    size_t cb = strlen(psz) + 1;
    return static_cast<DWORD>(crc32(0L, reinterpret_cast<const Bytef*>(psz), static_cast<uInt>(cb)));
  }

  // The key's index, or -1.
  int Find(const OString& key) const {
    DWORD dwHash = Hash(key);
    int nCount = this->m_hashes.GetSize();
    for (int i = this->FindHashPosition(dwHash); i < nCount && this->m_hashes[i] == dwHash; ++i)
      if (m_keys[i].Compare(key) == 0) return i;
    return -1;
  }
  int FindIndex(const OString& key) const { return Find(key); }

  const OString& GetKeyAt(int nIndex) const { return m_keys[nIndex]; }
  const OStringArray& GetKeys() const { return m_keys; }

  // Assigns the value of a present key, or inserts the key at its hash position. Returns the
  // entry's index, or -1 when the arrays could not grow.
  int SetAt(const OString& key, T value) {
    int nIndex = Find(key);
    if (nIndex >= 0) {
      this->m_values[nIndex] = std::move(value);
      return nIndex;
    }
    DWORD dwHash = Hash(key);
    nIndex = this->FindHashPosition(dwHash);
    // The key array throws on exhaustion; the others say nothing, so keep all three in step.
    m_keys.InsertAt(nIndex, key);
    if (!this->m_hashes.InsertAt(nIndex, dwHash)) {
      m_keys.RemoveAt(nIndex);
      return -1;
    }
    if (!this->m_values.InsertAt(nIndex, std::move(value))) {
      this->m_hashes.RemoveAt(nIndex);
      m_keys.RemoveAt(nIndex);
      return -1;
    }
    return nIndex;
  }

  // The stored value (a copy) when the key is present, otherwise the default.
  T Lookup(const OString& key, T defaultValue) const {
    int nIndex = Find(key);
    if (nIndex >= 0) return this->m_values[nIndex];
    return defaultValue;
  }

  // Removes the entry of a present key; what its value points to is not destroyed.
  void RemoveKey(const OString& key) {
    int nIndex = Find(key);
    if (nIndex < 0) return;
    m_keys.RemoveAt(nIndex);
    this->m_hashes.RemoveAt(nIndex);
    this->m_values.RemoveAt(nIndex);
  }

  void RemoveAll() {
    this->m_values.RemoveAll();
    this->m_hashes.RemoveAll();
    m_keys.RemoveAll();
  }

 protected:
  OStringArray m_keys;
};
