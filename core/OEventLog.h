// The logging front that the rest of the system holds and writes through: a named log with tags
// (numbered text producers put in front of every message) over the shared sink of its source.
#pragma once

#include "core/OEventLogBase.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

#include <functional>
#include <list>
#include <memory>

// Tag ids in use: the port and the printer of the port logs, and the message itself. A tag whose
// id is below kMessageTagId is followed by ": "; the message and any entry after it by " - ".
enum : INT32 {
  kPortTagId = 30,
  kPrinterTagId = 40,
  kMessageTagId = 100,
};

class OEventLogTagList {
 public:
  using Producer = std::function<OString()>;

  OEventLogTagList() = default;
  OEventLogTagList(const OEventLogTagList&) = delete;
  OEventLogTagList& operator=(const OEventLogTagList&) = delete;

  // Appends an entry; two entries may share an id. The producer must hold a callable.
  void AddTag(INT32 id, const Producer& producer);
  // Replaces the first entry of that id (or appends one).
  void SetTag(INT32 id, const Producer& producer);
  // Sorts the entries by id (stable) and joins the texts of their producers, skipping empty ones.
  OString FormatPrefix();

 protected:
  friend class OEventLog;
  struct Entry {
    Producer producer;
    INT32 id;
  };
  // Appends copies of the other list's entries; the caller holds this list's lock.
  void AppendCopiesOf(OEventLogTagList& other);

  std::list<Entry> m_tags;
  OCriticalSection m_lock;
};

class OEventLog : public OEventLogTagList {
 public:
  explicit OEventLog(const OString& source);
  virtual ~OEventLog();

  // Whether the sink of this log (or, without one, of the first parent with one) takes the level.
  bool IsEnabled(DWORD mask);
  // Writes "tags, message" to the sink when the level is enabled; never fails.
  void Log(const OString& text, DWORD mask);

  OEventLogBase* GetSink() const { return m_sink.get(); }

 protected:
  std::shared_ptr<OEventLogBase> m_sink;
  std::shared_ptr<OEventLog> m_parent;
};

std::shared_ptr<OEventLog> CreateEventLog(const OString& source);
