/*
 * Gathers tag producers from a log and its parents, joins their texts with the message and writes
 * one line to the nearest sink. Log copies the entries into a local list, so formatting runs
 * without holding the locks of the logs themselves.
 */
#include "core/OEventLog.h"

#include <utility>

void OEventLogTagList::AddTag(INT32 id, const Producer& producer) {
  OSynchronizerLock lock(m_lock);
  m_tags.push_back(Entry{producer, id});
}

void OEventLogTagList::SetTag(INT32 id, const Producer& producer) {
  // AddTag takes this lock again below, so it must be re-enterable by the same thread.
  OSynchronizerLock lock(m_lock);
  for (auto it = m_tags.begin(); it != m_tags.end(); ++it) {
    if (it->id == id) {
      m_tags.erase(it);
      break;
    }
  }
  AddTag(id, producer);
}

void OEventLogTagList::AppendCopiesOf(OEventLogTagList& other) {
  OSynchronizerLock lock(other.m_lock);
  for (const Entry& entry : other.m_tags) m_tags.push_back(entry);
}

OString OEventLogTagList::FormatPrefix() {
  OString result;
  const char* separator = "";
  OSynchronizerLock lock(m_lock);
  // std::list::sort is stable: tags of one id keep the order they were added in.
  m_tags.sort([](const Entry& a, const Entry& b) { return a.id < b.id; });
  for (const Entry& entry : m_tags) {
    const OString text = entry.producer();
    if (text.IsEmpty()) continue;
    result += separator;
    result += text;
    // The separator is held back until another text follows, so none is left dangling: "A" under
    // id 30 and "B" under 100 give "A: B".
    separator = entry.id < kMessageTagId ? ": " : " - ";
  }
  return result;
}

OEventLog::OEventLog(const OString& source) : m_sink(OEventLogBase::GetInstance(source)) {}

OEventLog::~OEventLog() = default;

bool OEventLog::IsEnabled(DWORD mask) {
  // Log walks the chain the same way, so the sink asked here is the one written to.
  for (OEventLog* log = this; log; log = log->m_parent.get()) {
    if (log->m_sink) return log->m_sink->IsEnabled(mask);
  }
  return false;
}

void OEventLog::Log(const OString& text, DWORD mask) {
  if (!IsEnabled(mask)) return;

  OEventLogTagList line;
  // The message is an entry like the tags; its id of 100 sorts it behind those with lower ids.
  line.SetTag(kMessageTagId, [text] { return text; });
  OEventLogBase* sink = nullptr;
  {
    // The local list's lock comes before any log's own: producers later run under the local
    // lock only, so a producer may log in turn.
    OSynchronizerLock localLock(line.m_lock);
    for (OEventLog* log = this; log; log = log->m_parent.get()) {
      line.AppendCopiesOf(*log);
      if (log->m_sink) {
        sink = log->m_sink.get();
        break;
      }
    }
  }
  if (!sink) return;
  const OString formatted = line.FormatPrefix();
  if (!formatted.IsEmpty()) sink->Log(formatted, mask);
}

std::shared_ptr<OEventLog> CreateEventLog(const OString& source) { return std::make_shared<OEventLog>(source); }
