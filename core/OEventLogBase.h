// The one shared back end of an event source: its level mask (kept in the registry and re-read
// while the process runs) and its three outputs, the event log, the debugger and the file log.
#pragma once

#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

#include <atomic>
#include <memory>

// Level bits of a message, and the two switches of a source's mask.
enum : DWORD {
  kLogErrors = 0x80000000u,
  kLogWarnings = 0x40000000u,
  kLogInfo = 0x20000000u,
  kLogDetailInfo = 0x10000000u,
  kLogDetailInfoA = 0x1u,  // ... up to DetailInfoW, 0x400000
  kLogToDebuggerSwitch = 0x8000000u,
  kLogToFileSwitch = 0x4000000u,
  kLogDefaultMask = 0xE0000000u,
};

class OEventLogBase {
 public:
  // The sink of the source, made and registered on first use. Never null.
  static std::shared_ptr<OEventLogBase> GetInstance(const OString& source);

  explicit OEventLogBase(const OString& source);
  virtual ~OEventLogBase();
  OEventLogBase(const OEventLogBase&) = delete;
  OEventLogBase& operator=(const OEventLogBase&) = delete;

  // Whether the mask takes any of the bits; re-reads the mask at most every kMaskRefresh ms.
  bool IsEnabled(DWORD bits);
  // Writes a finished line to the outputs its level and the switches call for.
  void Log(const OString& line, DWORD mask);

  // The name of an exact level value ("Errors", "DetailInfoA"...), "Unknown" for anything else.
  static const char* GetLevelName(DWORD mask);

  const OString& GetSource() const { return m_source; }
  DWORD GetMask() const { return m_mask.load(std::memory_order_relaxed); }

  static const DWORD kMaskRefresh = 5000;
  static const DWORD kPurgeInterval = 300000;
  static const DWORD kIdleLifetime = 120000;
  // Longest line the event log receives whole; longer ones are cut and marked.
  static const int kMaxEventText = 31766;
  static const DWORD kFileMutexTimeout = 10000;
  // Access given to the log folder when this library makes it (see the source).
  static const WCHAR* const kLogFolderSddl;

 private:
  static void PurgeIdleSinks();
  DWORD ReadMask() const;
  bool RegisterSource() const;
  void WriteEventToFile(const OString& line, DWORD mask);

  std::atomic<DWORD> m_mask;
  std::atomic<DWORD> m_lastRead;
  OCriticalSection m_lock;
  HANDLE m_eventSource;
  OString m_source;
  OString m_filePath;
  bool m_folderMade;
  OString m_maskKey;
};
