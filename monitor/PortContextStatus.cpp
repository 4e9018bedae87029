// Status into the spooler: the job's and the printer's status, the printer's comment, the job
// log's status events and the thread's last error.
#include "monitor/PortContext.h"

void PortContext::UpdateJobStatus(const StatusCodeSet& status) { (void)status; }

void PortContext::LogStatusChange(const StatusCodeSet& status) { (void)status; }

OString PortContext::GetStatusText(const StatusCodeSet& status, DWORD flags) {
  (void)status;
  (void)flags;
  return OString();
}

void PortContext::SmartCardCommand(const OString& first, const OString& second, DWORD number, void* buffer,
                                   DWORD size) {
  (void)first;
  (void)second;
  (void)number;
  (void)buffer;
  (void)size;
}
