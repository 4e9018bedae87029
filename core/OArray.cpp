/*
 * Grows, shrinks and shifts one heap block of N-byte elements as raw bytes. SetSize does the
 * allocating and freeing here, and InsertAt goes through it to gain its slot. SetSize returns
 * nothing, so InsertAt compares the count afterwards to learn whether the growth succeeded.
 * RemoveAt lowers the count itself and keeps the block, even when the last element goes.
 */
#include "core/OArray.h"

// The step is the grow-by when one is set, otherwise an eighth of the count between 4 and 1024:
// appends stay amortised constant without over-allocating large arrays.
template <int N>
int OBaseArray<N>::NextCapacity(int nCount, int nCapacity, int nGrowBy, int nNeeded) {
  // The sum is formed in 64 bits so that it cannot overflow before the clamp. With count and
  // capacity 100 and no grow-by, the step is 12 and the result 112, or nNeeded if that is larger.
  long long nStep = nGrowBy;
  if (nStep == 0) {
    nStep = nCount / 8;
    if (nStep < 4)
      nStep = 4;
    else if (nStep > 1024)
      nStep = 1024;
  }
  long long nNew = static_cast<long long>(nCapacity) + nStep;
  if (nNew < nNeeded) nNew = nNeeded;
  if (nNew > 0x7FFFFFFF) nNew = 0x7FFFFFFF;
  return static_cast<int>(nNew);
}

template <int N>
void OBaseArray<N>::SetSize(int nNewSize) {
  if (nNewSize < 0) nNewSize = 0;

  if (nNewSize == 0) {
    free(m_pData);
    m_pData = nullptr;
    m_nSize = 0;
    m_nMaxSize = 0;
    return;
  }

  if (m_pData == nullptr) {
    // The first block is exactly as large as asked.
    size_t cb = static_cast<size_t>(nNewSize) * N;
    m_pData = static_cast<unsigned char*>(malloc(cb));
    if (m_pData == nullptr) {
      m_nSize = 0;
      m_nMaxSize = 0;
      return;
    }
    memset(m_pData, 0, cb);
    m_nSize = nNewSize;
    m_nMaxSize = nNewSize;
    return;
  }

  if (nNewSize > m_nMaxSize) {
    int nCapacity = NextCapacity(m_nSize, m_nMaxSize, m_nGrowBy, nNewSize);
    void* pNew = realloc(m_pData, static_cast<size_t>(nCapacity) * N);
    if (pNew == nullptr) return;
    m_pData = static_cast<unsigned char*>(pNew);
    // Slots beyond the new count are left unwritten; they are zeroed when the count reaches them.
    memset(m_pData + static_cast<size_t>(m_nSize) * N, 0, static_cast<size_t>(nNewSize - m_nSize) * N);
    m_nMaxSize = nCapacity;
    m_nSize = nNewSize;
    return;
  }

  if (nNewSize > m_nSize)
    memset(m_pData + static_cast<size_t>(m_nSize) * N, 0, static_cast<size_t>(nNewSize - m_nSize) * N);
  // Shrinking to a count above zero keeps the block and its old bytes; the memset above clears
  // them when the count rises again.
  m_nSize = nNewSize;
}

template <int N>
bool OBaseArray<N>::InsertAt(int nIndex) {
  if (nIndex < 0) nIndex = 0;
  int nCount = m_nSize;
  if (nIndex >= nCount) {
    if (nIndex == 0x7FFFFFFF) return false;
    // With 3 elements and index 5 the size becomes 6, and slots 3 to 5 are zeroed.
    SetSize(nIndex + 1);
    return m_nSize == nIndex + 1;
  }
  if (nCount == 0x7FFFFFFF) return false;
  SetSize(nCount + 1);
  if (m_nSize != nCount + 1) return false;
  // The ranges overlap, hence memmove. The addresses are taken after SetSize because it may have
  // moved the block.
  memmove(m_pData + static_cast<size_t>(nIndex + 1) * N, m_pData + static_cast<size_t>(nIndex) * N,
          static_cast<size_t>(nCount - nIndex) * N);
  memset(m_pData + static_cast<size_t>(nIndex) * N, 0, N);
  return true;
}

template <int N>
void OBaseArray<N>::RemoveAt(int nIndex) {
  if (nIndex < 0 || nIndex >= m_nSize) return;
  memmove(m_pData + static_cast<size_t>(nIndex) * N, m_pData + static_cast<size_t>(nIndex + 1) * N,
          static_cast<size_t>(m_nSize - nIndex - 1) * N);
  --m_nSize;
}

template class OBaseArray<1>;
template class OBaseArray<2>;
template class OBaseArray<4>;
template class OBaseArray<8>;
template class OBaseArray<16>;
