// The spooler jobs a port has seen in the last ten minutes: one StatusRecord_Job per job with its
// names, a state and four counters, kept in the port's JobRecordTable (16 buckets by job id), and
// the small XML document in which the "/job" element reads one job back.
#pragma once

#include "core/OArray.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

// Job states; any other value has the text "unknown".
enum : INT32 {
  kJobStateUnknown = 0,
  kJobStateSpooled = 1,
  kJobStatePaused = 2,
  kJobStatePrinting = 3,
  kJobStateUserIntervention = 4,
  kJobStateCompleted = 5,
  kJobStateVerified = 6,
  kJobStateFailed = 7,
};

class StatusRecord_Job {
 public:
  StatusRecord_Job();

  // Fills the record from the spooler's JOB_INFO_1 of the job; false (record unchanged) when the
  // printer does not open or the spooler does not know the job.
  bool LoadFromSpooler(DWORD jobId, const OString& printerName);

  DWORD jobId;
  OString documentName;
  OString userName;
  OString machineName;
  INT32 state;
  INT32 warningCount;
  INT32 errorCount;
  INT32 pagesSent;
  INT32 pagesVerified;
  UINT64 updateTick;  // creation, or the last load or state change
};

// The state that the spooler's status bits of a job stand for.
INT32 JobStateFromSpoolerStatus(DWORD status);
OString JobStateText(INT32 state);

// A record of the table with the table's lock held: the lock is released when the holder goes
// (or by Release). An empty holder holds nothing.
class JobRecordLock {
 public:
  JobRecordLock(JobRecordLock&& other) noexcept;
  JobRecordLock& operator=(JobRecordLock&& other) noexcept;
  ~JobRecordLock();
  JobRecordLock(const JobRecordLock&) = delete;
  JobRecordLock& operator=(const JobRecordLock&) = delete;

  StatusRecord_Job* Get() const { return m_record; }
  StatusRecord_Job* operator->() const { return m_record; }
  StatusRecord_Job& operator*() const { return *m_record; }
  explicit operator bool() const { return m_record != nullptr; }
  void Release();

 private:
  friend class JobRecordTable;
  JobRecordLock() : m_lock(nullptr), m_record(nullptr) {}
  JobRecordLock(OCriticalSection* lock, StatusRecord_Job* record) : m_lock(lock), m_record(record) {}

  OCriticalSection* m_lock;
  StatusRecord_Job* m_record;
};

// Its lock guards the buckets and every record in them, and is the innermost lock of the port:
// nothing else is locked, and no spooler call is made, while it is held. Other code changes a
// record's state, counters and tick only through LockAndFind.
class JobRecordTable {
 public:
  static const int kBucketCount = 16;
  static const UINT64 kPurgeInterval = 15000;
  static const UINT64 kRecordLifetime = 600000;

  JobRecordTable();
  ~JobRecordTable();
  JobRecordTable(const JobRecordTable&) = delete;
  JobRecordTable& operator=(const JobRecordTable&) = delete;

  // Takes ownership of the record (null only runs the purge): appended to its bucket, after
  // records of the same job, which lookups find first. Records untouched for more than
  // kRecordLifetime go at the first insert more than kPurgeInterval after the previous purge.
  void Insert(DWORD jobId, StatusRecord_Job* record);
  // The job start's record: every record of the job is deleted, then this one inserted.
  void Replace(DWORD jobId, StatusRecord_Job* record);
  // The first record of the job with the lock held, or an empty holder with the lock released.
  JobRecordLock LockAndFind(DWORD jobId);
  void AddVerifiedPages(DWORD jobId, INT32 count);

 private:
  void PurgeIfDue();

  OCriticalSection m_lock;
  UINT64 m_lastPurgeTick;
  OPointerArray<StatusRecord_Job*>* m_buckets[kBucketCount];
};

// The job status XML of a job, UTF-8 (out has code page 1208): the declaration line, then with
// jobStatus or jobIdentity the job element, from the table's record or else from the spooler.
// All flags false gives empty text; `pages` and `events` add nothing.
OString& WriteJobStatusXml(JobRecordTable& table, OString& out, DWORD jobId, const OString& printerName, bool jobStatus,
                           bool jobIdentity, bool pages, bool events);
