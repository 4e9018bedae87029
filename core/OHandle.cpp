#include "core/OHandle.h"

namespace {

// Guards the creation of the table; made by a static initialiser.
OCriticalSection g_tableCreation;
std::atomic<HandleTable*> g_table{nullptr};

}  // namespace

HandleTable& HandleTable::Instance() {
  HandleTable* table = g_table.load(std::memory_order_acquire);
  if (table) return *table;
  OSynchronizerLock lock(g_tableCreation);
  table = g_table.load(std::memory_order_relaxed);
  if (!table) {
    // Lives to the end of the process: handles may be looked up until the very last call.
    table = new HandleTable;
    g_table.store(table, std::memory_order_release);
  }
  return *table;
}

// Values start from the tick count moved up 16 bits: they differ from one process start to the
// next and are never small.
HandleTable::HandleTable() : m_next(GetTickCount64() << 16) {}

void HandleTable::Add(UINT64 value, void* object, const OString& typeName) {
  std::unique_ptr<Entry> entry(new Entry{value, object, typeName});
  OSynchronizerLock lock(m_lock);
  Entry*& slot = m_map[value];
  // Values are drawn once each, so no entry is ever replaced; should one be, it is not leaked.
  delete slot;
  slot = entry.release();
}

void* HandleTable::Find(UINT64 value, const OString& typeName, bool* found, OString* storedType) {
  OSynchronizerLock lock(m_lock);
  const auto it = m_map.find(value);
  *found = it != m_map.end();
  if (!*found) return nullptr;
  *storedType = it->second->typeName;
  if (it->second->typeName.Compare(typeName) != 0) return nullptr;
  return it->second->object;
}

OString HandleTable::GetTypeName(UINT64 value) {
  OSynchronizerLock lock(m_lock);
  const auto it = m_map.find(value);
  return it == m_map.end() ? OString() : it->second->typeName;
}

bool HandleTable::Remove(UINT64 value) {
  Entry* entry = nullptr;
  {
    OSynchronizerLock lock(m_lock);
    const auto it = m_map.find(value);
    if (it == m_map.end()) return false;
    entry = it->second;
    m_map.erase(it);
  }
  delete entry;
  return true;
}

void* HandleTable::Take(UINT64 value, const OString& typeName, bool* found, OString* storedType) {
  Entry* entry = nullptr;
  {
    OSynchronizerLock lock(m_lock);
    const auto it = m_map.find(value);
    *found = it != m_map.end();
    if (!*found) return nullptr;
    *storedType = it->second->typeName;
    if (it->second->typeName.Compare(typeName) != 0 || it->second->object == nullptr) return nullptr;
    entry = it->second;
    m_map.erase(it);
  }
  void* object = entry->object;
  delete entry;
  return object;
}

namespace OHandleMessages {

OString NullHandle() { return OString("Attempt to dereference a null TVHANDLE"); }

OString InvalidHandle(UINT64 value) {
  return OString("Attempt to dereference an invalid handle. Handle value 0x:") + OString::Hex64(value);
}

OString WrongType(const OString& expected, const OString& actual, UINT64 value) {
  OString message("Attempt to dereference a handle of the wrong type. \nExpected Type: \"");
  message += expected;
  message += "\" \nActual Type: \"";
  message += actual;
  message += "\" handle value 0x:";
  message += OString::Hex64(value);
  return message;
}

}  // namespace OHandleMessages
