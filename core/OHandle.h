// Typed 64-bit handles for objects handed to outside callers: the process-wide table maps a
// number back to the object and the name of its type, so that a stale, forged or mistyped number
// is found out and logged instead of being dereferenced.
#pragma once

#include "core/OEventLog.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

#include <atomic>
#include <memory>
#include <unordered_map>

class HandleTable {
 public:
  static HandleTable& Instance();

  // Draws the next value with one atomic step; values only grow.
  UINT64 NextValue() { return m_next.fetch_add(1); }
  void Add(UINT64 value, void* object, const OString& typeName);
  // The object of the value when its entry has exactly that type name and a non-null object.
  // Otherwise null, with whether an entry exists and the type name it holds.
  void* Find(UINT64 value, const OString& typeName, bool* found, OString* storedType);
  // The type name stored for the value, empty when it has no entry.
  OString GetTypeName(UINT64 value);
  // Frees the entry (never the object); true when there was one.
  bool Remove(UINT64 value);
  // Find, and on success the entry is removed under the same hold of the lock: of two callers
  // that take one value, only one gets the object.
  void* Take(UINT64 value, const OString& typeName, bool* found, OString* storedType);
  // Held by a user of an object for as long as it uses it, so that no Take removes the object
  // meanwhile; a critical section, so the lookups made under it take it again.
  OCriticalSection& GetLock() { return m_lock; }

 private:
  struct Entry {
    UINT64 value;
    void* object;
    OString typeName;
  };

  HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  std::atomic<UINT64> m_next;
  OCriticalSection m_lock;
  std::unordered_map<UINT64, Entry*> m_map;
};

// The names by which each handed-out type is known: its type name and the function name its
// messages begin with. Only the types below have handles.
template <class T>
struct OHandleNames;

class WebServerHandler;
class ResponseContainer;

template <>
struct OHandleNames<WebServerHandler> {
  static const WCHAR* TypeName() { return TEXT("WebServerHandler"); }
  static const char* GetPointerName() { return "OHandle<unsigned __int64,class WebServerHandler>::GetPointer"; }
};

template <>
struct OHandleNames<ResponseContainer> {
  static const WCHAR* TypeName() { return TEXT("ResponseContainer"); }
  static const char* GetPointerName() { return "OHandle<unsigned __int64,class ResponseContainer>::GetPointer"; }
};

// The messages of failed lookups, without the function name in front.
namespace OHandleMessages {
OString NullHandle();
OString InvalidHandle(UINT64 value);
OString WrongType(const OString& expected, const OString& actual, UINT64 value);
}  // namespace OHandleMessages

template <class V, class T>
class OHandle;

template <class T>
class OHandle<UINT64, T> {
 public:
  OHandle() : m_value(0) {}

  // Once only: a registered holder keeps its first value and adds no entry. Answers the value:
  // once the entry is in the table another thread may take the object, so the caller reads
  // nothing of it after this call.
  UINT64 Register(const std::shared_ptr<OEventLog>& log, T* object) {
    if (m_value != 0) return m_value;
    m_log = log;
    HandleTable& table = HandleTable::Instance();
    const UINT64 value = table.NextValue();
    m_value = value;
    try {
      table.Add(value, object, GetTypeName());
    } catch (...) {
      m_value = 0;
      throw;
    }
    return value;
  }

  // The object of a value registered for T, or null; failures are logged as errors when a log is
  // given and takes them.
  static T* GetPointer(const std::shared_ptr<OEventLog>& log, UINT64 value) { return Look(log, value, false); }

  // The same lookup, taking the entry out of the table when it succeeds: the caller then owns
  // the object alone (the holder's own entry is gone; see Forget).
  static T* Take(const std::shared_ptr<OEventLog>& log, UINT64 value) { return Look(log, value, true); }

  // Removes the holder's entry and forgets its value; a failed removal is logged as a warning.
  void Unregister() {
    if (m_value == 0) return;
    if (!HandleTable::Instance().Remove(m_value) && m_log && m_log->IsEnabled(kLogWarnings))
      m_log->Log(OString("Attempted to delete an invalid handle"), kLogWarnings);
    m_value = 0;
    m_log.reset();
  }

  // Forgets the value of a holder whose entry was taken out of the table already.
  void Forget() {
    m_value = 0;
    m_log.reset();
  }

  static const OString& GetTypeName() {
    static const OString name(OHandleNames<T>::TypeName());
    return name;
  }

  UINT64 GetValue() const { return m_value; }

 private:
  static T* Look(const std::shared_ptr<OEventLog>& log, UINT64 value, bool take) {
    bool found = false;
    OString storedType;
    void* object = nullptr;
    if (value != 0) {
      HandleTable& table = HandleTable::Instance();
      object = take ? table.Take(value, GetTypeName(), &found, &storedType)
                    : table.Find(value, GetTypeName(), &found, &storedType);
    }
    if (object) return static_cast<T*>(object);
    if (log && log->IsEnabled(kLogErrors)) {
      OString message(OHandleNames<T>::GetPointerName());
      message += ": ";
      if (value == 0)
        message += OHandleMessages::NullHandle();
      else if (found && storedType.Compare(GetTypeName()) != 0)
        message += OHandleMessages::WrongType(GetTypeName(), storedType, value);
      else
        message += OHandleMessages::InvalidHandle(value);
      log->Log(message, kLogErrors);
    }
    return nullptr;
  }

  UINT64 m_value;
  std::shared_ptr<OEventLog> m_log;
};
