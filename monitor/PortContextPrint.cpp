// The print-data path of a port: the spooler's bytes through the port's XPML document to the
// connection, the leftover a send could not place, and the page bookkeeping of each output block.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/OFile.h"
#include "monitor/PortContext.h"

namespace {

const DWORD kPrintPathErrors = 0x80000000;
const DWORD kConnectionChunk = 0x40000;
const DWORD kDefaultSendTimeout = 30000;
const DWORD kDefaultResponseTimeout = 30000;
// A failed write is not tried again at once: a printer that refuses data is not spun on.
const DWORD kSendRetryPause = 50;
// A page element asks for at most this many pages: a negative or absurd quantity from the data
// must not become billions of page records.
const DWORD kMaxPagesPerElement = 100000;

HANDLE OpenPrinterAllAccess(const OString& name) {
  if (name.IsEmpty()) return nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) return nullptr;
  return printer;
}

// The job's status bits as the spooler reports them (level 2); 0 when they cannot be read.
DWORD SpoolerJobStatus(const OString& printerName, DWORD jobId) {
  if (jobId == 0) return 0;
  HANDLE printer = OpenPrinterAllAccess(printerName);
  if (printer == nullptr) return 0;
  DWORD status = 0;
  DWORD needed = 0;
  GetJobW(printer, jobId, 2, nullptr, 0, &needed);
  if (needed >= sizeof(JOB_INFO_2W)) {
    BYTE* buffer = static_cast<BYTE*>(std::malloc(needed));
    if (buffer != nullptr && GetJobW(printer, jobId, 2, buffer, needed, &needed)) {
      status = reinterpret_cast<const JOB_INFO_2W*>(buffer)->Status;
    }
    std::free(buffer);
  }
  ClosePrinter(printer);
  return status;
}

// The connection's use lock for a scope: a failure inside the connection (the underlying monitor
// faulting or throwing) gives it back, so the port's other threads are not locked out for good.
class ConnectionUse {
 public:
  explicit ConnectionUse(Connection* connection) : m_connection(connection) { m_connection->Lock(); }
  ~ConnectionUse() { m_connection->Unlock(); }
  ConnectionUse(const ConnectionUse&) = delete;
  ConnectionUse& operator=(const ConnectionUse&) = delete;

 private:
  Connection* m_connection;
};

}  // namespace

// The pages of the pending page element: a quantity the data gave as 0 or below counts none.
DWORD PortContext::PendingPageCount() const {
  INT32 quantity = static_cast<INT32>(pageQuantity);
  if (quantity <= 0) return 0;
  return static_cast<DWORD>(quantity) > kMaxPagesPerElement ? kMaxPagesPerElement : static_cast<DWORD>(quantity);
}

DWORD PortContext::GetSendTimeout() {
  INT32 override = statusMonitor.sendTimeoutOverride.load();
  if (override > 0) return static_cast<DWORD>(override);
  INT32 value = settings.GetInt(OString("Status/Send Timeout"), static_cast<INT32>(kDefaultSendTimeout));
  return value > 0 ? static_cast<DWORD>(value) : kDefaultSendTimeout;
}

bool PortContext::WaitForStatusResponse() {
  if (GetStatusMonitoringMode() == 0) return true;
  INT32 timeout = statusMonitor.responseTimeoutOverride.load();
  if (timeout <= 0) {
    timeout = settings.GetInt(OString("Status/Response Timeout"), static_cast<INT32>(kDefaultResponseTimeout));
  }
  ResetEvent(statusAnsweredEvent);
  SetEvent(statusRequestEvent);
  return WaitForSingleObject(statusAnsweredEvent, static_cast<DWORD>(timeout)) != WAIT_TIMEOUT;
}

INT32 PortContext::PushCurrentStatus() {
  // The status monitor's codes once it has had a status, else "no status snapshot".
  StatusCodeSet snapshot(0x10000000);
  if (statusMonitor.statusReceived.load()) snapshot = statusMonitor.status;
  UpdateJobStatus(snapshot);
  return snapshot.GetOverallSeverity();
}

void PortContext::SetNoResponseStatus() {
  Log(kPrintPathErrors, "PortContext::Write", OString("the printer did not answer"));
  statusMonitor.SetNoResponseStatus();
}

bool PortContext::MayRestartFailedJob() {
  return (writeFailed != 0 || printerNotReady != 0) && !connection->RetryOnSendFailure() && jobId.load() != 0 &&
         dataSent.load() && !jobDeletionCheck.QuerySpooler();
}

bool PortContext::NoAnswerRoad() {
  bool earlier = statusMonitor.pollsAllowed.exchange(true);
  bool answered = WaitForStatusResponse();
  statusMonitor.pollsAllowed.store(earlier);
  if (answered) return false;
  SetNoResponseStatus();
  SetLastError(ERROR_IO_DEVICE);
  return false;
}

bool PortContext::Write(const BYTE* data, DWORD length, DWORD* written) {
  writeFailed = 0;
  printerErrorSeen = 0;
  printerNotReady = 0;
  *written = 0;
  writtenCountOut = written;
  EnsureInitialized();
  const INT32 mode = GetStatusMonitoringMode();
  const DWORD skipAtEntry = skipCount;
  DWORD take = 0;
  if (skipCount > 0) {
    take = skipCount < length ? skipCount : length;
    skipCount -= take;
  }
  const BYTE* rest = data + take;
  const DWORD restLength = length - take;

  // The leftover of an earlier call goes out before anything new.
  XPML_PendingOutput& pending = xpmlDocument.pendingOutput;
  if (pending.data != nullptr) {
    DWORD sent = 0;
    bool ok = SendWithTimeout(pending.data + pending.offset, static_cast<DWORD>(pending.remaining), &sent);
    if (!ok || writeFailed != 0 || printerNotReady != 0) {
      if (sent > static_cast<DWORD>(pending.remaining)) sent = static_cast<DWORD>(pending.remaining);
      pending.offset += static_cast<INT32>(sent);
      pending.remaining -= static_cast<INT32>(sent);
      if (pending.remaining == 0) xpmlDocument.FreePendingOutput();
      skipCount = skipAtEntry;
      if (thirdPartyAccess != 0 && writeFailed != 0 && mode != 0) return NoAnswerRoad();
      if (MayRestartFailedJob()) RestartJob();
      SetLastError(ERROR_IO_DEVICE);
      return false;
    }
    xpmlDocument.FreePendingOutput();
  }

  // The end of the page before: the page's bookkeeping was done by the output handler.
  if (pagePending != 0) {
    if (mode != 0) monitorModule.Notify(15);
    pagePending = 0;
  }

  if (pageQuantity != 0) {
    if (GetVerifyPageComplete()) {
      if (!CheckPagePrinted()) {
        skipCount = skipAtEntry;
        xpmlDocument.continueFlag = 0;
        return true;
      }
      jobRecords.AddVerifiedPages(jobId.load(), static_cast<INT32>(PendingPageCount()));
    }
    xpmlDocument.continueFlag = 1;
    pageQuantity = 0;
  }

  if (statusWaitPending != 0 && mode != 0) {
    statusMonitor.pollsAllowed.store(true);
    bool answered = WaitForStatusResponse();
    statusMonitor.pollsAllowed.store(false);
    statusWaitPending = 0;
    monitorModule.Notify(11);
    if (!answered) {
      SetNoResponseStatus();
      SetLastError(ERROR_IO_DEVICE);
      return false;
    }
  }

  if (mode != 0 && PushCurrentStatus() == 2) {
    statusMonitor.pollsAllowed.store(true);
    return false;
  }

  if (restLength == 0) {
    *written = length;
    return true;
  }

  if (xpmlDisabled == 0) {
    INT32 consumed = 0;
    bool parsed = xpmlDocument.Parse(rest, static_cast<INT32>(restLength), &consumed);
    *written = static_cast<DWORD>(consumed);
    if (mode != 0) {
      if (thirdPartyAccess != 0 && writeFailed != 0) return NoAnswerRoad();
      if (writeFailed != 0 || printerNotReady != 0) {
        SetNoResponseStatus();
        SetLastError(ERROR_IO_DEVICE);
        if (MayRestartFailedJob()) RestartJob();
        return false;
      }
      if (printerErrorSeen != 0 && PushCurrentStatus() == 2) {
        statusMonitor.pollsAllowed.store(true);
        return false;
      }
      if (!parsed) return true;
      *written = length;
      if (xpmlDisabled == 0) return true;
    } else {
      if (writeFailed != 0 || printerNotReady != 0) {
        SetLastError(ERROR_IO_DEVICE);
        if (MayRestartFailedJob()) {
          RestartJob();
          return false;
        }
        // The parsed bytes are not taken again: the spooler's next write repeats them and the
        // skip passes over what the document already handled.
        skipCount = static_cast<DWORD>(consumed);
        *written = take;
        return false;
      }
      if (!parsed) return true;
      *written = length;
      if (xpmlDisabled == 0) return true;
    }
  }
  return WriteAfterEnd(length, take, written);
}

bool PortContext::WriteAfterEnd(DWORD length, DWORD take, DWORD* written) {
  const INT32 mode = GetStatusMonitoringMode();
  if (statusMonitor.sequenceRequested.load()) {
    // The status thread sends the sequence's commands while the data after the job's end waits:
    // the spooler writes the same bytes again until the sequence is over.
    if (statusMonitor.StartQuerySequence() && pollRequestEvent != nullptr) SetEvent(pollRequestEvent);
    if (statusMonitor.IsQuerySequenceRunning()) {
      *written = take;
      Sleep(200);
      return true;
    }
    *written = length;
    Sleep(2000);
    connection->Lock();
    statusMonitor.sequenceRequested.store(false);
    connection->Unlock();
    return true;
  }
  if (mode != 0) {
    statusMonitor.pollsAllowed.store(true);
    // Deleting is one bit among the others the spooler sets with it (printing, deleted, ...).
    DWORD status = SpoolerJobStatus(GetPrinterName(), jobId.load());
    bool finish = (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0 || GetVerifyPageComplete();
    const DWORD features = monitorModule.GetFeatureWord();
    if (!finish && (GetVerifyJobComplete() || ((features & 0x40) != 0 && JobsInQueue() == 1))) {
      if (!WaitForStatusResponse()) {
        SetNoResponseStatus();
        SetLastError(ERROR_IO_DEVICE);
        return false;
      }
      const INT32 severity = PushCurrentStatus();
      if ((features & 0x20) == 0) {
        // The job ends only once the printer is ready again; an error fails the write.
        bool readyAgain = false;
        if (statusMonitor.statusReceived.load()) {
          OSynchronizerLock hold(statusMonitor.status.lock);
          readyAgain = statusMonitor.status.GetSize() == 0 || statusMonitor.status.GetAt(0) == 1;
        }
        if (!readyAgain) {
          *written = take;
          return severity != 2;
        }
      } else if (severity == 2) {
        *written = take;
        return false;
      }
    }
  }
  *written = length;
  xpmlDisabled = 0;
  return true;
}

bool PortContext::HandleOutput(XPML_Document* document, void* context) {
  PortContext* self = static_cast<PortContext*>(context);
  const XPML_Buffer& text = document->rootText;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data);
  const DWORD length = text.length > 0 ? static_cast<DWORD>(text.length) : 0;
  const INT32 mode = self->GetStatusMonitoringMode();

  bool deleting = self->jobDeletionCheck.IsJobBeingDeleted();
  bool skipped = false;
  if (!deleting && !self->MayRestartFailedJob()) {
    DWORD sent = 0;
    if (length != 0) self->SendWithTimeout(bytes, length, &sent);
    if (sent < length) {
      bool drop = self->jobAborted.load() || self->jobDeletionCheck.IsJobBeingDeleted() || self->MayRestartFailedJob();
      if (!drop) {
        DWORD rest = length - sent;
        BYTE* copy = static_cast<BYTE*>(std::malloc(rest));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, bytes + sent, rest);
        document->FreePendingOutput();
        document->pendingOutput.data = copy;
        document->pendingOutput.remaining = static_cast<INT32>(rest);
        document->pendingOutput.offset = 0;
      }
    }
  } else {
    skipped = true;
  }

  const DWORD pages = self->PendingPageCount();
  if (self->pagePending != 0) {
    if (mode != 0) {
      self->monitorModule.Notify(15);
      if (pages != 0 && !skipped) {
        JobRecordLock record = self->jobRecords.LockAndFind(self->jobId.load());
        if (record) record->pagesSent += static_cast<INT32>(pages);
      }
    }
    if (pages != 0 && !skipped) {
      {
        OSynchronizerLock hold(self->odometer.Lock);
        self->odometer.Pages += pages;
        self->odometer.Distance += static_cast<double>(pages) * static_cast<double>(self->pagePitch) / 10.0;
      }
      HANDLE printer = OpenPrinterAllAccess(self->GetPrinterName());
      if (printer != nullptr) {
        self->odometer.Save(printer);
        ClosePrinter(printer);
      }
      // Registration point of the job log record's "Page End" event and its per-page records.
    }
    self->pagePending = 0;
  }

  if (self->pageQuantity != 0) {
    self->statusMonitor.lastPageEndTick.store(GetTickCount64());
    if (!self->GetVerifyPageComplete()) {
      document->continueFlag = 1;
      return true;
    }
    if (!skipped) {
      if (self->CheckPagePrinted()) {
        self->jobRecords.AddVerifiedPages(self->jobId.load(), static_cast<INT32>(pages));
        self->pageQuantity = 0;
        document->continueFlag = 1;
      } else {
        document->continueFlag = 0;
      }
      return true;
    }
    self->CheckPagePrinted();
    self->pageQuantity = 0;
  }
  document->continueFlag = 1;
  return true;
}

bool PortContext::WaitForPrinterBufferSpace(DWORD length, DWORD* sent) {
  const bool moduleTracksBufferSpace = (monitorModule.GetFeatureWord() & 0x1) != 0;
  if (GetStatusMonitoringMode() == 0 || pageElementsUsed == 0 || !moduleTracksBufferSpace) return true;
  DWORD space = 0;
  DWORD limit = 0;
  {
    // Both come from the status thread's parse, under this lock.
    OSynchronizerLock hold(bufferSpaceLock);
    space = printerBufferSpace;
    limit = bufferSpaceLimit;
  }
  if (limit != 0xFFFFFFFF && length >= limit) return true;
  if (space < length) {
    statusMonitor.pollsAllowed.store(true);
    bool answered = WaitForStatusResponse();
    statusMonitor.pollsAllowed.store(false);
    if (!answered) {
      *sent = 0;
      writeFailed = 1;
      return false;
    }
    if (PushCurrentStatus() == 2) {
      printerErrorSeen = 1;
      return false;
    }
    {
      OSynchronizerLock hold(bufferSpaceLock);
      space = printerBufferSpace;
    }
    if (space < length) {
      Sleep(100);
      return false;
    }
  }
  OSynchronizerLock hold(bufferSpaceLock);
  printerBufferSpace = printerBufferSpace > length ? printerBufferSpace - length : 0;
  return true;
}

bool PortContext::SendWithTimeout(const BYTE* data, DWORD length, DWORD* sent) {
  if (data == nullptr || sent == nullptr || length == 0 || jobAborted.load()) return false;
  if (!WaitForPrinterBufferSpace(length, sent)) return false;
  const DWORD timeout = GetSendTimeout();
  const bool retries = connection->RetryOnSendFailure();

  ConnectionUse use(connection);
  UINT64 start = GetTickCount64();
  // The protocol module, when it carries the print data, is handed the unsent rest of the block
  // from the current position, as the connection is.
  const bool throughModule = protocolModuleActive.load() && (protocolModuleCapabilities & 0x2) != 0;
  DWORD out = 0;
  bool result = false;
  while (out < length) {
    if (jobDeletionCheck.IsJobBeingDeleted()) break;
    if (connection->QueryState(1) != 0) {
      printerNotReady = 1;
      result = false;
      break;
    }
    const BYTE* position = data + out;
    DWORD rest = length - out;
    DWORD pass = 0;
    if (throughModule) {
      result = protocolModule.WriteData(position, rest, &pass);
    } else if (rest <= kConnectionChunk) {
      result = connection->Write(position, rest, &pass);
    } else {
      result = true;
      while (pass < rest) {
        DWORD chunk = rest - pass < kConnectionChunk ? rest - pass : kConnectionChunk;
        DWORD chunkSent = 0;
        result = connection->Write(position + pass, chunk, &chunkSent);
        if (chunkSent > chunk) chunkSent = chunk;
        pass += chunkSent;
        if (!result || chunkSent < chunk) break;
      }
    }
    // A connection never counts more than it was given.
    if (pass > rest) pass = rest;
    out += pass;
    if (pass != 0) dataSent.store(true);

    if (result) {
      start = GetTickCount64();
      continue;
    }
    if (thirdPartyAccess != 0) {
      writeFailed = 1;
      break;
    }
    if (!retries) {
      // Marked as failed but kept going, yet never past the send time-out.
      writeFailed = 1;
      if (GetTickCount64() - start > timeout) break;
    } else {
      if (jobDeletionCheck.IsJobBeingDeleted()) break;
      if (GetTickCount64() - start > timeout) {
        writeFailed = 1;
        break;
      }
    }
    if (pass == 0) Sleep(kSendRetryPause);
  }
  *sent = out;

  if (printCodeRecording != 0 && !printFilePath.IsEmpty()) {
    OFile file;
    DWORD modeBits =
        kFileWrite | kFileShareRead | kFileOpenAlways | (printFileFresh != 0 ? 0u : static_cast<DWORD>(kFileAppend));
    if (file.Open(printFilePath, modeBits)) {
      if (out != 0) file.Write(data, out);
      file.Close();
    }
    printFileFresh = 0;
  }
  // Registration point of the job log record's JobSize and PageSize.
  return result;
}

void PortContext::GetJobStatusXml(OString& out, DWORD job, bool jobStatus, bool jobIdentity, bool pages, bool events) {
  WriteJobStatusXml(jobRecords, out, job, GetPrinterName(), jobStatus, jobIdentity, pages, events);
}
