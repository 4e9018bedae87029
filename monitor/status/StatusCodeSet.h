// One snapshot of a printer's status: its status codes (the first is the main status) with a few
// companion values, under a lock of its own, and the rules every user of status codes shares:
// severity, the message id of a code's text and the display text of a set.
#pragma once

#include "core/OArray.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "monitor/status/LocaleInterface.h"
#include "platform/win32.h"

enum : INT32 {
  kSeverityOk = 1,
  kSeverityError = 2,
  kSeverityWarning = 3,
};

// Flags of StatusCodeSet::FormatStatusText.
enum : DWORD {
  kStatusTextCommaSeparated = 0x1,
  kStatusTextDashSeparated = 0x2,
  kStatusTextOmitRoutine = 0x4,
  kStatusTextCleaningOnly = 0x8,
};

class StatusCodeSet : public OTypedArray<DWORD> {
 public:
  explicit StatusCodeSet(DWORD code);
  StatusCodeSet(const StatusCodeSet& other);
  StatusCodeSet& operator=(const StatusCodeSet& other);
  ~StatusCodeSet() override;

  bool IsDifferent(const StatusCodeSet& other) const;
  void SetSingle(DWORD code);
  void Clear();
  bool IsReady() const;
  bool IsNotResponding() const;
  INT32 GetOverallSeverity() const;
  OString FormatStatusText(const StatusLocale& locale, DWORD flags) const;

  INT32 firstCounter;
  INT32 secondCounter;
  INT32 batchCount;
  INT32 totalCount;
  OString eventName;
  DWORD eventMessageId;
  OString selectedJob;
  // Guards the whole set. Writers elsewhere change codes, counters and strings under it.
  mutable OCriticalSection lock;

 private:
  // Copies everything from other; the caller holds both locks.
  void CopyFrom(const StatusCodeSet& other);
};

INT32 StatusSeverity(DWORD code);
// The message id of the code's text in the status module; 0 for none.
INT32 StatusCodeToEventId(DWORD code);
OString GetStatusMessage(const StatusLocale& locale, DWORD code);
// The text of a message id through the locale's interface (empty without one).
OString GetStatusMessageById(const StatusLocale& locale, DWORD messageId);

// The table of codes with a message of their own, and its length.
struct StatusCodeMessage {
  DWORD code;
  DWORD messageId;
};
const StatusCodeMessage* GetStatusCodeMessageTable(int* count);

// Takes two sets' locks in one order whatever order they are named in: the lower address first.
class StatusCodeSetPairLock {
 public:
  StatusCodeSetPairLock(const StatusCodeSet& a, const StatusCodeSet& b);
  ~StatusCodeSetPairLock();
  StatusCodeSetPairLock(const StatusCodeSetPairLock&) = delete;
  StatusCodeSetPairLock& operator=(const StatusCodeSetPairLock&) = delete;

 private:
  OCriticalSection* m_first;
  OCriticalSection* m_second;
};
