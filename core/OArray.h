// Growable arrays: one body of code per element size, typed fronts over it.
//
// The arrays count with signed 32-bit integers and report no errors: positions are clamped, and
// growth that cannot be had leaves the array as it was.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// N is the element size in bytes (1, 2, 4, 8 or 16). Elements are moved as raw bytes.
template <int N>
class OBaseArray {
 public:
  OBaseArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
  virtual ~OBaseArray() { free(m_pData); }

  OBaseArray(const OBaseArray&) = delete;
  OBaseArray& operator=(const OBaseArray&) = delete;

  int GetSize() const { return m_nSize; }

  // Sets the count; new slots are zeroed. When the block cannot be had the array is unchanged.
  void SetSize(int nNewSize);

  // Opens a zeroed slot at the index, moving the elements from there up one place; an index at
  // or beyond the count makes the size index + 1. Returns false when the array could not grow.
  bool InsertAt(int nIndex);

  // Removes the slot at the index; the elements above move down. Out-of-range indexes do nothing.
  void RemoveAt(int nIndex);

  void RemoveAll() { SetSize(0); }

 protected:
  static int NextCapacity(int nCount, int nCapacity, int nGrowBy, int nNeeded);

  unsigned char* m_pData;
  int m_nSize;
  int m_nMaxSize;
  int m_nGrowBy;
};

// The typed front. Trivially copyable element types use the shared byte body unchanged; other
// types (std::shared_ptr) are constructed, moved and destroyed properly so that what they own
// stays counted right, with the same growth rules and layout.
template <class T>
class OTypedArray : public OBaseArray<sizeof(T)> {
  typedef OBaseArray<sizeof(T)> Base;
  static constexpr bool kRaw = std::is_trivially_copyable_v<T>;

 public:
  OTypedArray() = default;
  ~OTypedArray() override {
    if constexpr (!kRaw) DestroyRange(0, this->m_nSize);
  }

  T* GetData() { return reinterpret_cast<T*>(this->m_pData); }
  const T* GetData() const { return reinterpret_cast<const T*>(this->m_pData); }

  // No range check: callers keep the index below the count.
  T& operator[](int nIndex) { return GetData()[nIndex]; }
  const T& operator[](int nIndex) const { return GetData()[nIndex]; }
  T& ElementAt(int nIndex) { return GetData()[nIndex]; }
  const T& GetAt(int nIndex) const { return GetData()[nIndex]; }
  void SetAt(int nIndex, const T& value) { GetData()[nIndex] = value; }

  void SetSize(int nNewSize);

  // Appends; returns the new element's index, or -1 when the array could not grow.
  int Add(const T& value) {
    // The value may live inside this very array: take it before the block moves.
    T copy(value);
    int nIndex = this->m_nSize;
    if (nIndex == 0x7FFFFFFF) return -1;
    SetSize(nIndex + 1);
    if (this->m_nSize != nIndex + 1) return -1;
    GetData()[nIndex] = std::move(copy);
    return nIndex;
  }

  // Inserts at the index (clamped at 0); beyond the count the gap is filled with zeroed slots.
  bool InsertAt(int nIndex, const T& value) {
    T copy(value);
    if (nIndex < 0) nIndex = 0;
    if (!OpenSlot(nIndex)) return false;
    GetData()[nIndex] = std::move(copy);
    return true;
  }
  bool InsertAt(int nIndex) { return OpenSlot(nIndex < 0 ? 0 : nIndex); }

  void RemoveAt(int nIndex);
  void RemoveAll() { SetSize(0); }

 private:
  bool OpenSlot(int nIndex);
  void DestroyRange(int nFrom, int nTo) {
    for (int i = nFrom; i < nTo; ++i) GetData()[i].~T();
  }
  void ConstructRange(int nFrom, int nTo) {
    for (int i = nFrom; i < nTo; ++i) new (GetData() + i) T();
  }
  bool Reserve(int nNeeded);
};

template <class T>
void OTypedArray<T>::SetSize(int nNewSize) {
  if constexpr (kRaw) {
    Base::SetSize(nNewSize);
  } else {
    if (nNewSize < 0) nNewSize = 0;
    if (nNewSize == 0) {
      DestroyRange(0, this->m_nSize);
      free(this->m_pData);
      this->m_pData = nullptr;
      this->m_nSize = 0;
      this->m_nMaxSize = 0;
      return;
    }
    if (nNewSize > this->m_nMaxSize && !Reserve(nNewSize)) return;
    if (nNewSize > this->m_nSize)
      ConstructRange(this->m_nSize, nNewSize);
    else
      DestroyRange(nNewSize, this->m_nSize);
    this->m_nSize = nNewSize;
  }
}

// Grows the block of a non-trivial element type: a new block, elements moved into it.
template <class T>
bool OTypedArray<T>::Reserve(int nNeeded) {
  int nCapacity = this->m_pData == nullptr
                      ? nNeeded
                      : Base::NextCapacity(this->m_nSize, this->m_nMaxSize, this->m_nGrowBy, nNeeded);
  T* pNew = static_cast<T*>(malloc(static_cast<size_t>(nCapacity) * sizeof(T)));
  if (pNew == nullptr) return false;
  T* pOld = GetData();
  for (int i = 0; i < this->m_nSize; ++i) {
    new (pNew + i) T(std::move(pOld[i]));
    pOld[i].~T();
  }
  free(pOld);
  this->m_pData = reinterpret_cast<unsigned char*>(pNew);
  this->m_nMaxSize = nCapacity;
  return true;
}

template <class T>
bool OTypedArray<T>::OpenSlot(int nIndex) {
  if constexpr (kRaw) {
    return Base::InsertAt(nIndex);
  } else {
    int nCount = this->m_nSize;
    if (nIndex >= nCount) {
      if (nIndex == 0x7FFFFFFF) return false;
      SetSize(nIndex + 1);
      return this->m_nSize == nIndex + 1;
    }
    if (nCount == 0x7FFFFFFF) return false;
    SetSize(nCount + 1);
    if (this->m_nSize != nCount + 1) return false;
    T* p = GetData();
    for (int i = nCount; i > nIndex; --i) p[i] = std::move(p[i - 1]);
    p[nIndex] = T();
    return true;
  }
}

template <class T>
void OTypedArray<T>::RemoveAt(int nIndex) {
  if constexpr (kRaw) {
    Base::RemoveAt(nIndex);
  } else {
    if (nIndex < 0 || nIndex >= this->m_nSize) return;
    T* p = GetData();
    for (int i = nIndex; i + 1 < this->m_nSize; ++i) p[i] = std::move(p[i + 1]);
    p[this->m_nSize - 1].~T();
    --this->m_nSize;
  }
}

// An array of pointers that never deletes what they point to; its owner deletes the objects.
template <class T>
class OPointerArray;

template <class T>
class OPointerArray<T*> : public OTypedArray<void*> {
 public:
  T* operator[](int nIndex) const { return static_cast<T*>(GetData()[nIndex]); }
  T* GetAt(int nIndex) const { return static_cast<T*>(GetData()[nIndex]); }
  void SetAt(int nIndex, T* p) { GetData()[nIndex] = p; }
  int Add(T* p) { return OTypedArray<void*>::Add(p); }
  bool InsertAt(int nIndex, T* p) { return OTypedArray<void*>::InsertAt(nIndex, p); }
};

extern template class OBaseArray<1>;
extern template class OBaseArray<2>;
extern template class OBaseArray<4>;
extern template class OBaseArray<8>;
extern template class OBaseArray<16>;
