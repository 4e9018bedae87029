/*
 * Stores each text as a heap string behind the map's pointer slots and frees it here, since the
 * map itself deletes nothing.
 */
#include "core/OPropertySet.h"

#include <memory>

#include "core/OTextUtilities.h"

OPropertySet::~OPropertySet() { RemoveAll(); }

void OPropertySet::SetString(const OString& key, const OString& value) {
  int nIndex = Find(key);
  if (nIndex >= 0) {
    OString*& pSlot = m_values[nIndex];
    // The caller may pass the stored string itself, which then already has its value.
    if (pSlot == &value) return;
    if (pSlot != nullptr)
      *pSlot = value;
    else
      pSlot = new OString(value);
    return;
  }
  // The pointer stays guarded until the map has taken it: SetAt can throw or answer -1, and the
  // string is then deleted.
  std::unique_ptr<OString> pNew(new OString(value));
  if (SetAt(key, pNew.get()) >= 0) pNew.release();
}

OString OPropertySet::GetString(const OString& key) const {
  int nIndex = Find(key);
  if (nIndex < 0 || m_values[nIndex] == nullptr) return OString();
  return *m_values[nIndex];
}

INT32 OPropertySet::GetInt(const OString& key, INT32 nDefault) const {
  int nIndex = Find(key);
  if (nIndex < 0 || m_values[nIndex] == nullptr || m_values[nIndex]->IsEmpty()) return nDefault;
  // Text without leading digits reads as 0 and not as the default.
  return AsciiToInt(m_values[nIndex]->GetNarrow());
}

void OPropertySet::SetInt(const OString& key, INT32 nValue) { SetString(key, IntToString(nValue)); }

void OPropertySet::RemoveAll() {
  for (int i = 0; i < m_values.GetSize(); ++i) {
    delete m_values[i];
    m_values[i] = nullptr;
  }
  OStringMap<OString*>::RemoveAll();
}
