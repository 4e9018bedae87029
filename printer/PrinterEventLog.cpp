/*
 * Ties port and printer names to log messages, and keeps one shared log for this subsystem's own
 * configuration messages. Each name tag is a callback that goes through a locking getter, so a
 * name set later shows up without the tag being registered again. Setters and getters of one log
 * share its m_namesLock. Configuration messages skip the tags and go through
 * LogPrinterConfiguration.
 */
#include "printer/PrinterEventLog.h"

namespace {

const char kPortMonitorSource[] = "Tarvole Print Port Monitor V3";
const char kPrinterDriverSource[] = "Tarvole Printer Driver V3";

// "label" + name, or empty text when the name is empty (the tag then drops out of the prefix).
OString Labelled(const char* label, const OString& name) {
  if (name.IsEmpty()) return OString();
  return OString(label) + name;
}

}  // namespace

PrinterPortEventLog::PrinterPortEventLog(const OString& port) : OEventLog(OString(kPortMonitorSource)), m_port(port) {
  // The callback holds a bare this pointer, so it is valid only while this log exists. It calls
  // the getter instead of reading m_port, which keeps the read under the lock.
  AddTag(kPortTagId, [this]() { return Labelled("Port: ", GetPort()); });
  AddTag(kPrinterTagId, [this]() { return Labelled("Printer: ", GetPrinter()); });
}

PrinterPortEventLog::~PrinterPortEventLog() {}

void PrinterPortEventLog::SetPort(const OString& port) {
  OSynchronizerLock hold(m_namesLock);
  m_port = port;
}

void PrinterPortEventLog::SetPrinter(const OString& printer) {
  OSynchronizerLock hold(m_namesLock);
  m_printer = printer;
}

OString PrinterPortEventLog::GetPort() const {
  OSynchronizerLock hold(m_namesLock);
  // The returned string is constructed before hold is destroyed, so the copy is taken while
  // setters are still kept out.
  return m_port;
}

OString PrinterPortEventLog::GetPrinter() const {
  OSynchronizerLock hold(m_namesLock);
  return m_printer;
}

PrinterEventLog::PrinterEventLog(const OString& printer)
    : OEventLog(OString(kPrinterDriverSource)), m_printer(printer) {
  AddTag(kPrinterTagId, [this]() { return Labelled("Printer: ", GetPrinter()); });
}

PrinterEventLog::~PrinterEventLog() {}

void PrinterEventLog::SetPrinter(const OString& printer) {
  OSynchronizerLock hold(m_namesLock);
  m_printer = printer;
}

OString PrinterEventLog::GetPrinter() const {
  OSynchronizerLock hold(m_namesLock);
  return m_printer;
}

std::shared_ptr<PrinterPortEventLog> CreatePrinterPortEventLog(const OString& port) {
  return std::make_shared<PrinterPortEventLog>(port);
}

std::shared_ptr<PrinterEventLog> CreatePrinterEventLog() { return std::make_shared<PrinterEventLog>(OString()); }

OEventLog& GetPrinterConfigurationLog() {
  // Never destroyed: settings may be read, and warnings logged, from static destructors.
  static OEventLog* const log = new OEventLog(OString(kPortMonitorSource));
  return *log;
}

void LogPrinterConfiguration(DWORD level, const char* function, const OString& text) {
  OEventLog& log = GetPrinterConfigurationLog();
  // The level is tested first so that a disabled level costs no string building.
  if (!log.IsEnabled(level)) return;
  OString line(function);
  line += ": ";
  line += text;
  log.Log(line, level);
}
