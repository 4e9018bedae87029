/*
 * Keeps a port's recent jobs in buckets chosen by job id and writes one of them as XML. The table
 * owns its records, and a lookup hands out a holder that carries the table's lock, so a record
 * pointer is good only while its holder lives. No timer removes old records: inserts do it in
 * passing. The XML writer copies the record out under the lock and asks the spooler only after
 * letting go of it; what the spooler answers is not put into the table.
 */
#include "monitor/status/JobRecordTable.h"

#include <vector>

#include "core/OTextUtilities.h"

namespace {

// The name as the value of an attribute in double quotes. Control characters other than tab, CR
// and LF cannot stand in XML 1.0 at all, not even as references: they become '?'.
OString EscapeAttribute(const OString& text) {
  OString out;
  // Each source character is looked at once, so the ampersand of an inserted reference is not
  // escaped again: "a<b" becomes "a&lt;b". The walk ends at the first zero unit.
  for (const WCHAR* p = text.GetWide(); *p; ++p) {
    switch (*p) {
      case '&':
        out += TEXT("&amp;");
        break;
      case '<':
        out += TEXT("&lt;");
        break;
      case '>':
        out += TEXT("&gt;");
        break;
      case '"':
        out += TEXT("&quot;");
        break;
      default:
        // An apostrophe also comes through here unchanged, which is fine because AppendAttribute
        // puts values in double quotes.
        if (*p < 0x20 && *p != '\t' && *p != '\r' && *p != '\n') {
          out += WCHAR('?');
        } else {
          out += *p;
        }
        break;
    }
  }
  return out;
}

void AppendLine(OString& xml, const WCHAR* text) {
  xml += text;
  xml += TEXT("\r\n");
}

// Writes the value as it stands, so text from outside must go through EscapeAttribute first.
// Numbers and the fixed state texts contain no markup characters.
void AppendAttribute(OString& xml, const WCHAR* name, const OString& value) {
  xml += TEXT("   ");
  xml += name;
  xml += TEXT("=\"");
  xml += value;
  xml += TEXT("\"\r\n");
}

// The child elements are opened without their closing bracket, take one attribute per line and are
// ended by "/>", so nothing but attributes may be added in between.
void AppendJobElement(OString& xml, const StatusRecord_Job& record, bool jobStatus, bool jobIdentity) {
  xml += TEXT("<job id=\"");
  xml += UIntToString(record.jobId);
  xml += TEXT("\">\r\n");
  if (jobStatus) {
    AppendLine(xml, TEXT("<jobStatus"));
    AppendAttribute(xml, TEXT("status"), JobStateText(record.state));
    AppendAttribute(xml, TEXT("errorCount"), IntToString(record.errorCount));
    AppendAttribute(xml, TEXT("warningCount"), IntToString(record.warningCount));
    AppendAttribute(xml, TEXT("pagesSent"), IntToString(record.pagesSent));
    AppendAttribute(xml, TEXT("pagesVerified"), IntToString(record.pagesVerified));
    AppendLine(xml, TEXT("/>"));
  }
  if (jobIdentity) {
    AppendLine(xml, TEXT("<jobIdentity"));
    AppendAttribute(xml, TEXT("name"), EscapeAttribute(record.documentName));
    AppendAttribute(xml, TEXT("userName"), EscapeAttribute(record.userName));
    AppendAttribute(xml, TEXT("machineName"), EscapeAttribute(record.machineName));
    AppendLine(xml, TEXT("/>"));
  }
  AppendLine(xml, TEXT("</job>"));
}

}  // namespace

// ---- StatusRecord_Job ------------------------------------------------------------------------

StatusRecord_Job::StatusRecord_Job()
    : jobId(0),
      state(kJobStateSpooled),
      warningCount(0),
      errorCount(0),
      pagesSent(0),
      pagesVerified(0),
      updateTick(GetTickCount64()) {}

bool StatusRecord_Job::LoadFromSpooler(DWORD id, const OString& printerName) {
  const int length = printerName.GetLength();
  // OpenPrinterW takes a non-const name, hence the writable copy with its own terminator.
  std::vector<WCHAR> name(printerName.GetWide(), printerName.GetWide() + length);
  name.push_back(0);
  PRINTER_DEFAULTSW defaults = {};
  defaults.DesiredAccess = PRINTER_ALL_ACCESS;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.data(), &printer, &defaults)) return false;
  bool loaded = false;
  DWORD needed = 0;
  // Expected to fail: with no buffer it only reports the size. For a job the spooler does not
  // know, needed stays too small for the structure and the load ends as false.
  GetJobW(printer, id, 1, nullptr, 0, &needed);
  // The size is rounded up to whole 8-byte units: 100 bytes give (100 + 7) / 8 = 13 units, or 104
  // bytes.
  if (needed >= sizeof(JOB_INFO_1W)) {
    // DWORD-aligned for the record at its start.
    std::vector<UINT64> buffer((needed + sizeof(UINT64) - 1) / sizeof(UINT64));
    DWORD used = 0;
    // The job can vanish or grow between the two calls. The fields are assigned only after this
    // one succeeds, which keeps the record unchanged on failure.
    if (GetJobW(printer, id, 1, reinterpret_cast<BYTE*>(buffer.data()), needed, &used)) {
      const JOB_INFO_1W* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      jobId = id;
      // The text pointers lead into buffer and may be null, which becomes empty text. The page,
      // warning and error counters are not touched by a load.
      documentName = info->pDocument ? OString(info->pDocument) : OString();
      userName = info->pUserName ? OString(info->pUserName) : OString();
      machineName = info->pMachineName ? OString(info->pMachineName) : OString();
      state = JobStateFromSpoolerStatus(info->Status);
      updateTick = GetTickCount64();
      loaded = true;
    }
  }
  ClosePrinter(printer);
  return loaded;
}

// Several bits can be set at once, so the order of the tests is the priority. Printing with paper
// out gives printing, printing with paused gives paused, and printed with error gives completed.
INT32 JobStateFromSpoolerStatus(DWORD status) {
  if (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) return kJobStateCompleted;
  if (status & (JOB_STATUS_ERROR | JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_BLOCKED_DEVQ)) {
    return kJobStateFailed;
  }
  if (status & JOB_STATUS_PAUSED) return kJobStatePaused;
  if (status & (JOB_STATUS_PRINTING | JOB_STATUS_RESTART)) return kJobStatePrinting;
  if (status & JOB_STATUS_SPOOLING) return kJobStateSpooled;
  if (status & (JOB_STATUS_OFFLINE | JOB_STATUS_PAPEROUT | JOB_STATUS_USER_INTERVENTION)) {
    return kJobStateUserIntervention;
  }
  // Reached when no tested bit is set, as with a status of 0.
  return kJobStateUnknown;
}

OString JobStateText(INT32 state) {
  switch (state) {
    case kJobStateSpooled:
      return OString("spooled");
    case kJobStatePaused:
      return OString("paused");
    case kJobStatePrinting:
      return OString("printing");
    case kJobStateUserIntervention:
      return OString("user intervention");
    case kJobStateCompleted:
      return OString("completed");
    case kJobStateVerified:
      return OString("verified");
    case kJobStateFailed:
      return OString("failed");
    default:
      return OString("unknown");
  }
}

// ---- JobRecordLock ---------------------------------------------------------------------------

JobRecordLock::JobRecordLock(JobRecordLock&& other) noexcept : m_lock(other.m_lock), m_record(other.m_record) {
  // Emptying the source leaves one holder responsible for the lock; otherwise both destructors
  // would unlock it.
  other.m_lock = nullptr;
  other.m_record = nullptr;
}

JobRecordLock& JobRecordLock::operator=(JobRecordLock&& other) noexcept {
  if (this != &other) {
    // Lets go of the lock this holder already had before taking over the other's.
    Release();
    m_lock = other.m_lock;
    m_record = other.m_record;
    other.m_lock = nullptr;
    other.m_record = nullptr;
  }
  return *this;
}

JobRecordLock::~JobRecordLock() { Release(); }

void JobRecordLock::Release() {
  m_record = nullptr;
  if (m_lock != nullptr) {
    // The member is cleared before the unlock, so a later Release or the destructor finds nothing
    // to do.
    OCriticalSection* lock = m_lock;
    m_lock = nullptr;
    lock->Unlock();
  }
}

// ---- JobRecordTable --------------------------------------------------------------------------

JobRecordTable::JobRecordTable() : m_lastPurgeTick(0) {
  for (auto& bucket : m_buckets) bucket = new OPointerArray<StatusRecord_Job*>;
}

// Takes no lock: no other thread may be using the table and no holder may still be alive.
JobRecordTable::~JobRecordTable() {
  for (auto& bucket : m_buckets) {
    for (int i = 0; i < bucket->GetSize(); ++i) delete bucket->GetAt(i);
    bucket->RemoveAll();
    delete bucket;
    bucket = nullptr;
  }
}

// Must be called with m_lock held, as Insert does. With the last purge at tick 100000, an insert
// at 115000 is not yet due and one at 115001 is.
void JobRecordTable::PurgeIfDue() {
  const UINT64 now = GetTickCount64();
  if (now - m_lastPurgeTick <= kPurgeInterval) return;
  m_lastPurgeTick = now;
  for (auto& bucket : m_buckets) {
    // Runs backwards so that removing an entry does not move those still to be visited.
    for (int i = bucket->GetSize() - 1; i >= 0; --i) {
      StatusRecord_Job* record = bucket->GetAt(i);
      if (now - record->updateTick > kRecordLifetime) {
        delete record;
        bucket->RemoveAt(i);
      }
    }
  }
}

// The bucket comes from jobId, but lookups compare the record's own jobId, so the two must be
// equal or the record is not found. The mask needs a power of two as bucket count: job 35 goes to
// bucket 35 & 15 = 3.
void JobRecordTable::Insert(DWORD jobId, StatusRecord_Job* record) {
  OSynchronizerLock hold(m_lock);
  PurgeIfDue();
  if (record == nullptr) return;
  // The table owns the record: one it cannot keep is not left to leak.
  if (m_buckets[jobId & (kBucketCount - 1)]->Add(record) < 0) delete record;
}

// The record passed in must not already be in the table, or it would be deleted before it is
// inserted. A null record just removes the job.
void JobRecordTable::Replace(DWORD jobId, StatusRecord_Job* record) {
  {
    OSynchronizerLock hold(m_lock);
    OPointerArray<StatusRecord_Job*>* bucket = m_buckets[jobId & (kBucketCount - 1)];
    for (int i = bucket->GetSize() - 1; i >= 0; --i) {
      if (bucket->GetAt(i)->jobId == jobId) {
        delete bucket->GetAt(i);
        bucket->RemoveAt(i);
      }
    }
  }
  // Outside the block above because Insert takes the lock itself; a lookup between the two
  // sections may find no record of the job.
  Insert(jobId, record);
}

JobRecordLock JobRecordTable::LockAndFind(DWORD jobId) {
  m_lock.Lock();
  OPointerArray<StatusRecord_Job*>* bucket = m_buckets[jobId & (kBucketCount - 1)];
  for (int i = 0; i < bucket->GetSize(); ++i) {
    // Returns with m_lock still locked; the holder unlocks it. On a miss the lock is released
    // below, since an empty holder has none to release.
    if (bucket->GetAt(i)->jobId == jobId) return JobRecordLock(&m_lock, bucket->GetAt(i));
  }
  m_lock.Unlock();
  return JobRecordLock();
}

void JobRecordTable::AddVerifiedPages(DWORD jobId, INT32 count) {
  JobRecordLock record = LockAndFind(jobId);
  // Leaves updateTick alone, so verified pages do not prolong the record's life. A job without a
  // record is ignored.
  if (record) record->pagesVerified += count;
}

// ---- Job status XML --------------------------------------------------------------------------

OString& WriteJobStatusXml(JobRecordTable& table, OString& out, DWORD jobId, const OString& printerName, bool jobStatus,
                           bool jobIdentity, bool pages, bool events) {
  if (!jobStatus && !jobIdentity && !pages && !events) {
    out = OString();
    return out;
  }
  OString xml;
  AppendLine(xml, TEXT("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
  if (jobStatus || jobIdentity) {
    // A copy taken under the lock; the spooler is asked, when the table has no record, without it.
    StatusRecord_Job record;
    bool found = false;
    {
      JobRecordLock held = table.LockAndFind(jobId);
      if (held) {
        record = *held;
        found = true;
      }
    }
    // A record filled by the spooler shows zero for all four counters. If the spooler does not
    // know the job either, the document is just the declaration line.
    if (!found) found = record.LoadFromSpooler(jobId, printerName);
    if (found) AppendJobElement(xml, record, jobStatus, jobIdentity);
  }
  xml.SetCodePage(OSTRING_CP_UTF8);
  out = xml;
  return out;
}
