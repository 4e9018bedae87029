// The event logs that carry a printer's identity in front of every message: the log of a port
// (and of the driver modules serving it) and the log of the job logs' event records.
#pragma once

#include <memory>

#include "core/OEventLog.h"
#include "core/OString.h"
#include "core/OSynchronizer.h"
#include "platform/win32.h"

// Port and printer names may change while other threads format messages through the log: the
// tags read them under the log's own lock, so a message never sees a released string.
class PrinterPortEventLog : public OEventLog {
 public:
  explicit PrinterPortEventLog(const OString& port);
  ~PrinterPortEventLog() override;

  void SetPort(const OString& port);
  void SetPrinter(const OString& printer);
  OString GetPort() const;
  OString GetPrinter() const;

 private:
  mutable OCriticalSection m_namesLock;
  OString m_port;
  OString m_printer;
};

class PrinterEventLog : public OEventLog {
 public:
  explicit PrinterEventLog(const OString& printer);
  ~PrinterEventLog() override;

  void SetPrinter(const OString& printer);
  OString GetPrinter() const;

 private:
  mutable OCriticalSection m_namesLock;
  OString m_printer;
};

std::shared_ptr<PrinterPortEventLog> CreatePrinterPortEventLog(const OString& port);
// A printer log without a printer: its records carry no printer tag.
std::shared_ptr<PrinterEventLog> CreatePrinterEventLog();

// The log of this subsystem's own warnings and traces (settings, printer information), on the
// port monitor's source. Never null.
OEventLog& GetPrinterConfigurationLog();
// Logs "function: text" at the level when the level is enabled.
void LogPrinterConfiguration(DWORD level, const char* function, const OString& text);
