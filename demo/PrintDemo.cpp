// The library's main job, shown end to end on one machine: a printer is set up in the spooler on a
// standard TCP/IP port that points at a printer on loopback; the library is loaded as the
// language-monitor host loads it; a job that carries XPML goes through the port entry points; then
// what the printer received, what the spooler was told and the event-log lines are shown. A large
// job follows with a progress line and its throughput.
//
//   tarvole_demo [--tls] [--megabytes N]
//
// --tls: the printer speaks TLS with a certificate signed by a CA made at start, which is put into
// the "ROOT" store; the port checks the certificate against the port's address.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/testing.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/fixtures/LoopbackQueue.h"
#include "tests/fixtures/ZandrelHost.h"
#include "tests/support/LogMasks.h"

namespace {

constexpr DWORD kBlock = 64 * 1024;
const char kPortMonitorSource[] = "Tarvole Print Port Monitor V3";
const char kTlsSource[] = "Tarvole TLS Enabled TCP Connection";

// The label the application prints: plain printer commands with two XPML elements that the
// port's XPML document answers itself. The printer gets the answers in place of the elements.
const char kLabel[] =
    "SIZE 100 mm,50 mm\r\n"
    "TEXT 20,20,\"Printed through the port monitor\"\r\n"
    "<xpml><encode in='base64'>VEVYVCAyMCw2MCwiZGVjb2RlZCBmcm9tIEJhc2U2NCI=</encode></xpml>\r\n"
    "BARCODE 20,100,\"<xpml><encode out='hex'>TV-0042</encode></xpml>\"\r\n"
    "PRINT 1\r\n";
// What the printer must get of it.
const char kLabelPrinted[] =
    "SIZE 100 mm,50 mm\r\n"
    "TEXT 20,20,\"Printed through the port monitor\"\r\n"
    "TEXT 20,60,\"decoded from Base64\"\r\n"
    "BARCODE 20,100,\"54562D30303432\"\r\n"
    "PRINT 1\r\n";

// For display only: each unit outside ASCII becomes one "?", so a character stored as a surrogate
// pair shows as two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A null text gives an empty string, so that optional fields such as a printer's comment can be
// passed straight from a spooler structure to printf.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (const WCHAR* p = text; p != nullptr && *p != 0; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

// Bytes as readable lines: printable ASCII as it is, line breaks kept, anything else as \xNN.
void PrintBytes(const std::string& bytes, const char* indent) {
  // Collects one output line; flush prints it with the indent and empties it. The escapes are
  // written as visible text, so "PRINT 1" followed by CR and LF shows both escapes at the end of
  // its line, and the real line break comes from flush.
  std::string line;
  auto flush = [&]() {
    printf("%s%s\n", indent, line.c_str());
    line.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      line += "\\n";
      flush();
    } else if (c == '\r') {
      line += "\\r";
    } else if (c >= 0x20 && c < 0x7F) {
      line += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      line += hex;
    }
  }
  // Bytes after the last line feed still have to be shown; data that ends in a line feed leaves
  // nothing here, and no empty line is printed.
  if (!line.empty()) flush();
}

// A status word as its hex value and the names of the bits set in it.
struct StatusBit {
  DWORD bit;
  const char* name;
};
// Goes through the table in its own order and joins the names of the bits found. A job status with
// the spooling bit (0x8) and the printing bit (0x10) gives "0x18 (spooling, printing)". A bit that
// has no entry in the table still shows in the hex value, which is printed in every case. The
// array is taken by reference so that its length N is deduced and cannot get out of step with the
// table.
template <size_t N>
std::string StatusBitsText(DWORD status, const StatusBit (&bits)[N]) {
  std::string text;
  for (const auto& b : bits) {
    if (status & b.bit) text += (text.empty() ? "" : ", ") + std::string(b.name);
  }
  char hex[16];
  snprintf(hex, sizeof hex, "0x%X", status);
  return text.empty() ? std::string(hex) : std::string(hex) + " (" + text + ")";
}

// A status of zero comes out as plain "0x0", unlike PrinterStatusText, which has a word for it.
std::string JobStatusText(DWORD status) {
  static const StatusBit bits[] = {{JOB_STATUS_PAUSED, "paused"},
                                   {JOB_STATUS_ERROR, "error"},
                                   {JOB_STATUS_DELETING, "deleting"},
                                   {JOB_STATUS_SPOOLING, "spooling"},
                                   {JOB_STATUS_PRINTING, "printing"},
                                   {JOB_STATUS_OFFLINE, "offline"},
                                   {JOB_STATUS_PAPEROUT, "paper out"},
                                   {JOB_STATUS_PRINTED, "printed"},
                                   {JOB_STATUS_DELETED, "deleted"},
                                   {JOB_STATUS_BLOCKED_DEVQ, "blocked"},
                                   {JOB_STATUS_USER_INTERVENTION, "user intervention"},
                                   {JOB_STATUS_RESTART, "restart"},
                                   {JOB_STATUS_COMPLETE, "complete"},
                                   {JOB_STATUS_RETAINED, "retained"}};
  return StatusBitsText(status, bits);
}

std::string PrinterStatusText(DWORD status) {
  static const StatusBit bits[] = {{PRINTER_STATUS_PAUSED, "paused"},
                                   {PRINTER_STATUS_ERROR, "error"},
                                   {PRINTER_STATUS_PAPER_JAM, "paper jam"},
                                   {PRINTER_STATUS_PAPER_OUT, "paper out"},
                                   {PRINTER_STATUS_OFFLINE, "offline"},
                                   {PRINTER_STATUS_IO_ACTIVE, "i/o active"},
                                   {PRINTER_STATUS_BUSY, "busy"},
                                   {PRINTER_STATUS_PRINTING, "printing"},
                                   {PRINTER_STATUS_NOT_AVAILABLE, "not available"},
                                   {PRINTER_STATUS_DOOR_OPEN, "door open"},
                                   {PRINTER_STATUS_USER_INTERVENTION, "user intervention"}};
  // Zero means that no condition is set, so there is no bit to name; without this case the text
  // would be a bare "0x0".
  if (status == 0) return "0 (ready)";
  return StatusBitsText(status, bits);
}

const char* JobCommandName(DWORD command) {
  switch (command) {
    case JOB_CONTROL_PAUSE:
      return "pause";
    case JOB_CONTROL_RESUME:
      return "resume";
    case JOB_CONTROL_CANCEL:
      return "cancel";
    case JOB_CONTROL_RESTART:
      return "restart";
    case JOB_CONTROL_DELETE:
      return "delete";
    case JOB_CONTROL_SENT_TO_PRINTER:
      return "sent to printer";
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      return "last page ejected";
    case JOB_CONTROL_RETAIN:
      return "retain";
    case JOB_CONTROL_RELEASE:
      return "release";
    // An unlisted command still yields a text, so it keeps its place in the list that ShowSpooler
    // builds.
    default:
      return "?";
  }
}

const char* EventTypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return "error";
    case EVENTLOG_WARNING_TYPE:
      return "warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "info";
    default:
      return "other";
  }
}

void Heading(const char* text) { printf("\n== %s\n", text); }

// An application's job in the spooler (StartDocPrinterW, WritePrinter, EndDocPrinter): its id.
DWORD SpoolJob(const OString& printer, const char* document, const std::string& data) {
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW defaults = {nullptr, nullptr, PRINTER_ACCESS_USE};
  // Zero is also what StartDocPrinterW returns on failure, so callers have a single value that
  // means there is no job.
  if (!OpenPrinterW(const_cast<LPWSTR>(printer.GetWide()), &handle, &defaults)) return 0;
  // The structure takes pointers to writable text, hence the local copies; they must live until
  // StartDocPrinterW has returned.
  TestWString name = TestW(document), type = TestW("RAW");
  DOC_INFO_1W doc = {&name[0], nullptr, &type[0]};
  DWORD job = StartDocPrinterW(handle, 1, reinterpret_cast<LPBYTE>(&doc));
  if (job != 0) {
    DWORD written = 0;
    // With empty data the job is started and ended without a write. The large job uses this: it
    // needs a job id from the spooler, while its bytes go straight to the port.
    if (!data.empty()) WritePrinter(handle, const_cast<char*>(data.data()), static_cast<DWORD>(data.size()), &written);
    EndDocPrinter(handle);
  }
  ClosePrinter(handle);
  return job;
}

// Shows two views of the same spooler: the history that the test interface records (job commands,
// status and comment writes) and, in between, the current printer state read through the ordinary
// spooler calls.
void ShowSpooler(const OString& printer, DWORD job) {
  Heading("What the spooler was told");
  tarvole_testing::SpoolerJobState state;
  if (tarvole_testing::GetSpoolerJob(printer.GetWide(), job, &state)) {
    printf("  job %u \"%s\": status %s%s\n", static_cast<unsigned>(job), Narrow(state.document).c_str(),
           JobStatusText(state.status).c_str(), state.gone ? ", no longer in the queue" : ", still in the queue");
    printf("    status text: %s\n", state.hasStatusText ? ("\"" + Narrow(state.statusText) + "\"").c_str() : "(none)");
    printf("    status writes (SetJob level 1): %u\n", static_cast<unsigned>(state.statusWrites));
    std::string commands;
    for (DWORD c : state.commands) commands += (commands.empty() ? "" : ", ") + std::string(JobCommandName(c));
    printf("    job commands (SetJob): %s\n", commands.empty() ? "(none)" : commands.c_str());
  } else {
    printf("  job %u: unknown to the spooler\n", static_cast<unsigned>(job));
  }
  // The printer as any spooler client reads it.
  HANDLE handle = nullptr;
  if (OpenPrinterW(const_cast<LPWSTR>(printer.GetWide()), &handle, nullptr)) {
    DWORD needed = 0;
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size. The strings in PRINTER_INFO_2W point into the same buffer, so it has to outlive
    // the printing of them.
    GetPrinterW(handle, 2, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    if (needed != 0 && GetPrinterW(handle, 2, buffer.data(), needed, &needed)) {
      const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
      printf("  printer \"%s\": status %s, comment \"%s\", %u job(s) in the queue\n",
             Narrow(info->pPrinterName).c_str(), PrinterStatusText(info->Status).c_str(),
             Narrow(info->pComment).c_str(), static_cast<unsigned>(info->cJobs));
    }
    ClosePrinter(handle);
  }
  tarvole_testing::SpoolerPrinterState printerState;
  if (tarvole_testing::GetSpoolerPrinter(printer.GetWide(), &printerState)) {
    printf("    printer status writes: %zu, comment writes: %zu\n", printerState.statusHistory.size(),
           printerState.comments.size());
    std::string values;
    for (DWORD status : printerState.statusHistory) values += (values.empty() ? "" : ", ") + PrinterStatusText(status);
    if (!values.empty()) printf("      status written: %s\n", values.c_str());
    for (const std::u16string& comment : printerState.comments)
      printf("      comment \"%s\"\n", Narrow(comment).c_str());
  }
}

// Prints the records gathered so far and then clears them, so the call after each job shows only
// what was logged since the previous one.
void ShowEventLog() {
  Heading("Event-log lines");
  std::vector<tarvole_testing::EventLogRecord> records = tarvole_testing::EventLogRecords();
  if (records.empty()) printf("  (none)\n");
  for (const tarvole_testing::EventLogRecord& record : records) {
    std::string text;
    for (const std::u16string& s : record.strings) text += Narrow(s);
    // A record of several lines keeps them under its first.
    for (size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at)) {
      // A whole run of CR and LF characters is replaced at once, so blank lines inside a record
      // vanish: "a", CR, LF, CR, LF, "b" becomes "a", one line break, six spaces and "b".
      size_t end = text.find_first_not_of("\r\n", at);
      // Nothing but line breaks is left, so they are cut off rather than turned into an empty
      // indented line.
      if (end == std::string::npos) {
        text.erase(at);
        break;
      }
      text.replace(at, end - at, "\n      ");
      // Steps over the seven characters just inserted (a line break and six spaces). Without it
      // the next search would find the inserted line break again and the loop would not end.
      at += 7;
    }
    printf("  [%s] %s: %s\n", EventTypeName(record.type), Narrow(record.source).c_str(), text.c_str());
  }
  tarvole_testing::ClearEventLog();
}

void ShowUnderlyingMonitor(FakePortMonitor& monitor) {
  // The position of a name is the bit number of its entry flag: a call whose entry is 4, which is
  // bit 2, prints "WritePort". The order must therefore follow the flags of the fake monitor.
  // Repeated calls are listed each time they occur.
  static const char* names[] = {"OpenPort",   "StartDocPort", "WritePort",       "ReadPort",
                                "EndDocPort", "ClosePort",    "SetPortTimeOuts", "GetPrinterDataFromPort"};
  std::string calls;
  for (const FakeMonitorCall& call : monitor.Calls()) {
    for (int bit = 0; bit < 8; ++bit) {
      if (call.entry == (1u << bit)) calls += (calls.empty() ? "" : ", ") + std::string(names[bit]);
    }
  }
  printf("  the port's own monitor (standard TCP/IP) was called for: %s; it carried %zu bytes\n",
         calls.empty() ? "nothing" : calls.c_str(), monitor.Written().size());
}

// Ties an open port handle to its host and printer name for the length of a run. It neither opens
// nor closes the handle: whoever opened the port must still call EndDocPort and ClosePort.
struct Port {
  ZandrelHost& host;
  HANDLE handle;
  OString printer;

  // The job must be an id that the spooler gave out for this printer, as SpoolJob returns it;
  // ShowSpooler later looks up what was recorded under the same id.
  bool StartDoc(DWORD job, const char* document) {
    TestWString name = TestW(document);
    DOC_INFO_1W doc = {&name[0], nullptr, nullptr};
    TestWString printerName = WideOf(printer);
    return host.StartDocPort(handle, &printerName[0], job, 1, reinterpret_cast<LPBYTE>(&doc)) != FALSE;
  }
  // The spooler's way: blocks of 64 KiB, each written again from the first byte not taken.
  template <class Progress>
  bool Write(const std::string& data, Progress progress) {
    // Counts the bytes the port has taken, not those offered. 150000 bytes go as 65536, 65536 and
    // 18928 when each block is taken whole; if only 40000 of the first are taken, the next block
    // starts at byte 40000. The progress callback gets this running total after each successful
    // write.
    size_t position = 0;
    while (position < data.size()) {
      DWORD size = static_cast<DWORD>(std::min<size_t>(kBlock, data.size() - position));
      DWORD written = 0;
      if (!host.WritePort(handle, reinterpret_cast<LPBYTE>(const_cast<char*>(data.data() + position)), size,
                          &written)) {
        printf("  PMIE_WritePort failed, error %u\n", static_cast<unsigned>(GetLastError()));
        return false;
      }
      position += written;
      progress(position);
    }
    return true;
  }
};

// A xorshift generator with a fixed seed, so each run sends the same bytes. The data has no short
// repeating pattern, which lets the comparison in main notice a block that is lost, doubled or out
// of place. The seed must not be zero, because the generator would then yield only zeros.
std::string BigJob(size_t size) {
  std::string data(size, '\0');
  UINT32 x = 2463534242u;
  for (size_t i = 0; i < size; i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The last step copies fewer than four bytes when the size is not a multiple of four, so it
    // stays inside the string.
    std::memcpy(&data[i], &x, std::min<size_t>(4, size - i));
  }
  return data;
}

}  // namespace

// Exit codes: 2 for a wrong command line, 1 when the set-up or one of the jobs failed, 0
// otherwise.
int main(int argc, char** argv) {
  bool tls = false;
  size_t megabytes = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) {
      tls = true;
    } else if (std::strcmp(argv[i], "--megabytes") == 0 && i + 1 < argc) {
      // Text that is not a number reads as 0, which leaves out the large job. The option without a
      // value after it falls to the usage message.
      megabytes = static_cast<size_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      fprintf(stderr, "usage: %s [--tls] [--megabytes N]\n", argv[0]);
      return 2;
    }
  }
  if (tls && !FakePrinterHasTls()) {
    fprintf(stderr, "this build has no OpenSSL: no TLS printer\n");
    return 1;
  }
  // Line buffering lets each line appear as it is finished even when the output goes to a file or
  // a pipe.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  const bool terminal = isatty(fileno(stdout));

  // What the port logs: errors, warnings, information and its set-up and document traces (not the
  // trace of every write); the TLS client's information.
  SetMask(OString(kPortMonitorSource), 0xF0000002);
  SetMask(OString(kTlsSource), 0xF0000000);
  // Has to happen before the port makes its first TLS connection, since the printer's certificate
  // is checked against this store.
  if (tls) tarvole_testing::AddRootCertificate(TestCertificates::Get().caDer);

  LoopbackQueue::Options options;
  // The process id keeps the printer names of two demos running at the same time apart.
  options.name = "Demo Printer " + std::to_string(GetCurrentProcessId());
  options.tls = tls;
  LoopbackQueue queue(options);
  if (!queue.Error().empty()) {
    fprintf(stderr, "set-up: %s\n", queue.Error().c_str());
    return 1;
  }
  Heading("Set-up");
  printf("  printer \"%s\" on port \"%s\" (a standard TCP/IP port: 127.0.0.1, RAW, TLS %s)\n",
         queue.PrinterName().GetNarrow(), queue.PortName().c_str(), tls ? "on" : "off");
  printf(
      "  its driver's files are placeholders: the port logs that it cannot load the driver's modules, and\n"
      "  its jobs run without status monitoring\n");
  printf("  fake printer listening on 127.0.0.1:%u%s\n", static_cast<unsigned>(queue.Printer().PrintPort()),
         tls ? ", certificate for localhost and 127.0.0.1 signed by a CA made just now (added to ROOT)" : "");

  ZandrelHost& host = ZandrelHost::Get();
  FakePortMonitor monitor;
  if (!host.Loaded() || !monitor.Loaded()) {
    fprintf(stderr, "cannot load the library or the port's monitor\n");
    return 1;
  }
  printf("  library loaded from %s\n", TARVOLE_LIBRARY);
  // Drops whatever the set-up and the loading have logged, so the first list shows only what
  // follows.
  tarvole_testing::ClearEventLog();

  int failures = 0;
  // The lambda works on locals of main by reference, and failures is read straight after the call.
  // This relies on OnSpoolerThread returning only when the lambda has finished.
  ZandrelHost::OnSpoolerThread([&] {
    monitor.Reset(kFakeAllEntries);
    host.Initialize();
    // The fake monitor's table is handed over as the port's own monitor, which is how
    // ShowUnderlyingMonitor can later tell what was passed on to it.
    HANDLE handle = host.Open(queue.PortName(), queue.PrinterName().GetNarrow(), monitor.Table());
    if (handle == nullptr) {
      printf("  PMIE_OpenPortEx failed, error %u\n", static_cast<unsigned>(GetLastError()));
      ++failures;
      return;
    }
    Port port{host, handle, queue.PrinterName()};

    // ---- A label with XPML ----
    const std::string label = kLabel;
    // The label is spooled to get a real job id; then the demo takes the spooler's part and writes
    // the same bytes to the port itself.
    DWORD job = SpoolJob(queue.PrinterName(), "XPML demo label", label);
    Heading("The job the application printed (what the spooler hands to the port)");
    PrintBytes(label, "  | ");
    bool ok = port.StartDoc(job, "XPML demo label") && port.Write(label, [](size_t) {});
    // EndDocPort stands on the left so that it runs even after a failed start or write; with the
    // operands swapped, a failure would leave the document open.
    ok = host.EndDocPort(handle) && ok;
    if (!ok) ++failures;
    // The connection has been closed at the end of the document: the printer has the whole job.
    queue.Printer().WaitForClientFins(1, 10000);
    Heading("What the printer received");
    PrintBytes(queue.Printer().Received(), "  | ");
    printf("  (%zu bytes on %zu connection(s)%s)\n", queue.Printer().Received().size(),
           queue.Printer().ConnectionCount(), tls ? ", over TLS" : "");
    // An exact comparison of bytes, so the label's plain commands must arrive unchanged around the
    // answers. The barcode text TV-0042, for example, must arrive as 54562D30303432, two
    // hexadecimal digits per character.
    if (queue.Printer().Received() != kLabelPrinted) {
      printf("  NOT what the label's XPML makes of it\n");
      ++failures;
    }
    ShowSpooler(queue.PrinterName(), job);
    ShowEventLog();

    // ---- A large job ----
    if (megabytes == 0) {
      // This early way out must close the port itself, because the usual ClosePort comes after the
      // large job.
      ok = host.ClosePort(handle);
      if (!ok) ++failures;
      return;
    }
    // A megabyte here is 1000000 bytes, in line with the 1e6 in the rates below, while blocks are
    // 65536 bytes. The default 100 MB therefore takes 1526 blocks when each is taken whole.
    const std::string big = BigJob(megabytes * 1000 * 1000);
    // The checks below compare everything the printer has received with the large job alone, so
    // the label's bytes must no longer be counted.
    queue.RestartPrinter();
    job = SpoolJob(queue.PrinterName(), "Large job", std::string());
    Heading("A large job");
    printf("  %zu MB in 64 KiB blocks through PMIE_WritePort\n", megabytes);
    auto start = std::chrono::steady_clock::now();
    auto lastShown = start;
    // Used when the output is not a terminal: a line is printed each time another quarter has
    // gone. For 100 MB the first comes after 382 whole blocks, at 25034752 bytes. The size is a
    // multiple of four, so the fourth threshold is exactly the full size and the last line shows
    // 100%.
    size_t nextLine = big.size() / 4;
    auto progress = [&](size_t sent) {
      auto now = std::chrono::steady_clock::now();
      double seconds = std::chrono::duration<double>(now - start).count();
      // The clock may not have moved yet at the first call; the rate is then shown as 0 instead of
      // being divided by zero.
      double rate = seconds > 0 ? sent / seconds / 1e6 : 0;
      if (terminal) {
        // Redraws the line at most once every 100 ms, since a call comes after each block. The
        // final call is let through whatever the time, so the line ends at 100% and gets its line
        // break.
        if (now - lastShown < std::chrono::milliseconds(100) && sent != big.size()) return;
        lastShown = now;
        printf("\r  %7.1f MB of %zu MB  %4.0f%%  %7.1f MB/s", sent / 1e6, megabytes, 100.0 * sent / big.size(), rate);
        fflush(stdout);
        if (sent == big.size()) printf("\n");
      } else if (sent >= nextLine) {
        nextLine += big.size() / 4;
        printf("  %7.1f MB of %zu MB  %4.0f%%  %7.1f MB/s\n", sent / 1e6, megabytes, 100.0 * sent / big.size(), rate);
      }
    };
    ok = port.StartDoc(job, "Large job") && port.Write(big, progress);
    ok = host.EndDocPort(handle) && ok;
    // WritePort returning does not show that the printer has read the bytes, so the wait belongs
    // to the measured time.
    bool arrived = queue.Printer().WaitForBytes(big.size(), 60000);
    // Taken before the comparison, so that comparing the two large strings does not lower the
    // rate.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The contents are compared only if enough bytes arrived; a job that came up short has already
    // failed.
    bool same = arrived && queue.Printer().Received() == big;
    printf("  the printer has %zu bytes: %s\n", queue.Printer().Received().size(),
           same ? "every byte, in order" : "NOT the job as sent");
    printf("  %.1f MB in %.2f s: %.1f MB/s from the first write to the printer's last byte\n", big.size() / 1e6,
           seconds, big.size() / 1e6 / seconds);
    if (!ok || !same) ++failures;
    ShowSpooler(queue.PrinterName(), job);
    // Closing before the two reports lets them include the calls and log lines that the close
    // itself causes.
    ok = host.ClosePort(handle);
    if (!ok) ++failures;
    ShowUnderlyingMonitor(monitor);
    ShowEventLog();
  });
  printf("\n%s\n", failures == 0 ? "demo finished: every job reached the printer" : "demo FAILED");
  return failures == 0 ? 0 : 1;
}
