// Linux stand-in: the print spooler. See winspool.h for what it promises.
#include "platform/posix/winspool.h"

#include "platform/posix/base.h"
#include "platform/posix/files.h"
#include "platform/posix/internal.h"
#include "platform/posix/kernel.h"
#include "platform/posix/registry.h"
#include "platform/posix/security.h"
#include "platform/posix/sysinfo.h"
#include "platform/posix/text.h"
#include "platform/posix/testing/spooler.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using tarvole_testing::SpoolerCall;

namespace {

using U16 = std::u16string;
using Str = std::optional<U16>;  // a string field of a record: NULL stays NULL

// Stands in where a caller names no environment. AddPrinterW and SetPrinterW look for a printer's
// driver under this environment alone.
const char16_t kDefaultEnvironment[] = u"Windows x64";
// The final backslash lets a printer name be appended directly; DeletePrinterKey takes it off to
// open the parent key.
const char16_t kPrintersKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\";
const char16_t kSpoolRoot[] = u"C:\\Windows\\System32\\spool";

// A null pointer and an empty string stay different values, and Packer::String hands them back as
// different answers: NULL for the first, a lone terminator for the second.
Str FromWide(LPCWSTR s) { return s ? Str(U16(s)) : std::nullopt; }
// For places where NULL and empty mean the same, such as comparisons and joined text.
U16 Text(const Str& s) { return s ? *s : U16(); }

// Upper-cases its own copy, so the caller's spelling is kept. The result serves as the key for
// names that must match regardless of case.
U16 Fold(U16 s) {
  if (!s.empty()) CharUpperW(s.data());
  return s;
}
// Comparing the lengths first spares the two folded copies for most unequal names.
bool SameName(const U16& a, const U16& b) { return a.size() == b.size() && Fold(a) == Fold(b); }

// GetComputerNameW takes the buffer size with the terminator and gives back the length without it.
// On failure the empty name is returned, which equals no server name that has characters.
U16 ComputerName() {
  WCHAR buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(buffer, &size)) return U16();
  return U16(buffer, size);
}

// The environments Windows knows and the folder names of their drivers.
const char16_t* EnvironmentFolder(const U16& environment) {
  static const struct {
    const char16_t* name;
    const char16_t* folder;
  } kEnvironments[] = {{u"Windows x64", u"x64"},
                       {u"Windows NT x86", u"W32X86"},
                       {u"Windows IA64", u"IA64"},
                       {u"Windows ARM64", u"ARM64"}};
  // The name is matched regardless of case. Null means an environment the spooler does not know,
  // which the callers answer with ERROR_INVALID_ENVIRONMENT.
  for (const auto& e : kEnvironments)
    if (SameName(environment, e.name)) return e.folder;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The spooler's objects.

struct Driver {
  U16 server;  // folded; empty for this machine
  DWORD version = 0;
  U16 name;
  U16 environment;
  Str driverPath, dataFile, configFile, helpFile, monitorName, defaultDataType;
  // No list and an empty list are kept apart: Packer::MultiString answers NULL for the first and
  // two terminators for the second.
  std::optional<std::vector<U16>> dependentFiles, previousNames;
  FILETIME date{};
  DWORDLONG driverVersion = 0;
  Str manufacturer, oemUrl, hardwareId, provider;
};

// A job is created by NewJob and owned through shared pointers: by its printer's queue at first,
// and by State::goneJobs once RemoveJob has taken it out. A pointer held during a call therefore
// stays usable after the removal.
struct Job {
  DWORD id = 0;
  U16 machine, user;
  Str document, notifyName, datatype, printProcessor, parameters, driverName;
  std::vector<BYTE> devMode;
  Str statusText;
  // Bits from two sources share this field. SetJobW level 1 replaces the caller's bits and keeps
  // those in kSpoolerJobBits.
  DWORD status = 0;
  DWORD priority = DEF_PRIORITY;
  DWORD startTime = 0, untilTime = 0;
  DWORD totalPages = 0, pagesPrinted = 0;
  SYSTEMTIME submitted{};
  // The tick count gives the elapsed time in FillJob2 and does not jump when the wall clock is
  // set; the SYSTEMTIME beside it is what callers are shown.
  ULONGLONG submittedTick = 0;
  // Filled piece by piece by WritePrinter, or at once by ScheduleJob from the spool file.
  std::string data;
  bool spooling = false;  // StartDocPrinterW or AddJobW, not yet ended or scheduled
  U16 spoolFile;          // AddJobW's file
  // Commands accepted by SetJobW other than 0, in order of arrival, including those that change
  // nothing in the job.
  std::vector<DWORD> commands;
  DWORD statusWrites = 0;
};

// Printer data of a printer on another server, which has no key in this machine's registry.
struct DataValue {
  // The map key is folded, so the caller's spelling of the value name is kept here.
  U16 name;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
};
using DataKey = std::map<U16, DataValue>;  // by folded value name

// A printer is identified by server and name together, compared regardless of case. The queue and
// the open handles refer to the same object, so a change made through one handle shows through the
// others.
struct Printer {
  U16 server;  // spelling of the server's name; empty for this machine
  U16 name;
  Str share, port, driver, comment, location, sepFile, printProcessor, datatype, parameters;
  std::vector<BYTE> devMode;
  std::vector<BYTE> security;  // the printer's security descriptor as handed in; empty: none set
  DWORD attributes = 0, priority = DEF_PRIORITY, defaultPriority = 0, startTime = 0, untilTime = 0;
  // Stored without the paused bit: that state lives in the flag below, and FillPrinter2 joins the
  // two when a caller asks.
  DWORD status = 0;
  bool paused = false;
  std::vector<std::shared_ptr<Job>> jobs;
  // Handles keep the object alive after it has left State::printers. This mark is how PrinterOf
  // knows to refuse them.
  bool deleted = false;
  DWORD purges = 0;
  // The values as they were passed in, the paused bit included, unlike the status field.
  std::vector<DWORD> statusHistory;
  // Gains one entry with each level 2 SetPrinterW that succeeds, and a NULL comment is recorded as
  // an empty one.
  std::vector<U16> comments;
  std::map<U16, DataKey> remoteData;  // by folded key path ("" the PrinterDriverData key itself)

  bool IsLocal() const { return server.empty(); }
  // "Laser" for a printer of this machine, "\\Srv\Laser" for one on Srv. Folded, this name is also
  // the key for call counts, injected failures and jobs that are gone.
  U16 FullName() const { return IsLocal() ? name : u"\\\\" + server + u"\\" + name; }
};

// One open handle. The rights are settled when it is opened and tested by each call; docJob is 0
// when no document is open, a value no job has, since ids start at 2.
struct PrinterHandle {
  std::shared_ptr<Printer> printer;  // null for a print-server handle
  U16 server;                        // spelling of the server's name; empty for this machine
  ACCESS_MASK access = 0;
  DWORD docJob = 0;  // the job StartDocPrinterW began on this handle
};

// An injected failure waiting for matching calls. Enter first counts down passing, then remaining,
// and drops the entry when remaining reaches 0.
struct Failure {
  SpoolerCall call;
  U16 printer;  // folded full name; empty for any
  DWORD error;
  DWORD remaining;
  DWORD passing;  // calls still let through before the failures begin
};

// Runs once: TakeAfterAction removes the entry as it hands the action out.
struct AfterAction {
  SpoolerCall call;
  U16 printer;  // folded full name; empty for any
  std::function<void()> action;
};

// Imitates an answer that grows between the call that asks for the size and the call that fetches
// the data. It lies dormant until a size has been answered.
struct Growth {
  SpoolerCall call;
  U16 printer;
  DWORD extra;
  bool active = false;  // a size has been answered since the growth was asked for
};

// Kept so that the test controls can still inspect a job after it has left its queue.
struct GoneJob {
  U16 printer;  // folded full name
  std::shared_ptr<Job> job;
};

// One mutex guards everything here. The helpers that take a State& do not lock it themselves and
// expect it held; the mutex is not recursive, so taking it again on the same thread would
// deadlock.
struct State {
  std::mutex lock;
  std::vector<Driver> drivers;
  std::vector<std::shared_ptr<Printer>> printers;
  std::map<uintptr_t, std::shared_ptr<PrinterHandle>> handles;
  // Handles are numbers looked up in a map, not addresses. They rise by 8 and are not handed out
  // again, so a closed handle is simply not found.
  uintptr_t nextHandle = 0x5f000000;
  // Ids run on across printers and across ResetSpooler, so one id stands for one job in the whole
  // process.
  DWORD nextJob = 2;
  std::vector<Failure> failures;
  std::vector<Growth> growths;
  std::vector<AfterAction> afterActions;
  std::map<std::pair<int, U16>, DWORD> counts;  // by call and folded printer name
  std::vector<GoneJob> goneJobs;
};

State& S() {
  static State* state = new State;  // never destroyed: threads may still call at exit
  return *state;
}

// The false return makes it fit functions that answer BOOL; those that answer a number add ", 0"
// after the call.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Counting, injected failures and growth. All under the state lock.

// Counts the call and answers the error of an injected failure, 0 when there is none.
DWORD Enter(State& s, SpoolerCall call, const U16& printerFullName) {
  U16 folded = Fold(printerFullName);
  // Counted before the search, so a call that is made to fail is counted as well.
  ++s.counts[{int(call), folded}];
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->call != call || (!it->printer.empty() && it->printer != folded)) continue;
    // With passing 2 and remaining 1, the first two matching calls get through, the third fails
    // and the entry is gone. The search goes on after a pass, so a later entry can still fail the
    // same call.
    if (it->passing > 0) {
      --it->passing;
      continue;
    }
    // Copied first, because the next statement may erase the entry. The function returns right
    // after, so the dead iterator is not touched again.
    DWORD error = it->error;
    if (it->remaining != tarvole_testing::kSpoolerAlways && --it->remaining == 0) s.failures.erase(it);
    return error;
  }
  return 0;
}

// The action to run after a successful answer of this call, taken from the list; empty for none.
std::function<void()> TakeAfterAction(State& s, SpoolerCall call, const U16& printerFullName) {
  U16 folded = Fold(printerFullName);
  for (auto it = s.afterActions.begin(); it != s.afterActions.end(); ++it) {
    if (it->call != call || (!it->printer.empty() && it->printer != folded)) continue;
    // Moved out before the erase destroys the entry. One call takes one action, and further
    // matches wait for the next calls.
    std::function<void()> action = std::move(it->action);
    s.afterActions.erase(it);
    return action;
  }
  return std::function<void()>();
}

// Extra bytes the answer of this call has grown by.
DWORD GrownBy(State& s, SpoolerCall call, const U16& printerFullName) {
  U16 folded = Fold(printerFullName);
  DWORD extra = 0;
  // Several growths for the same call add up: 100 and 28 extra bytes make the answer 128 larger.
  for (const auto& g : s.growths)
    if (g.active && g.call == call && (g.printer.empty() || g.printer == folded)) extra += g.extra;
  return extra;
}

// A size has just been answered: growths waiting for it take effect.
void SizeAnswered(State& s, SpoolerCall call, const U16& printerFullName) {
  U16 folded = Fold(printerFullName);
  // Runs after the current answer has been computed, so the growth shows from the next call on and
  // stays in force until the test controls clear it.
  for (auto& g : s.growths)
    if (g.call == call && (g.printer.empty() || g.printer == folded)) g.active = true;
}

// ---------------------------------------------------------------------------------------------
// Names.

// Splits "\\Server\Rest" into its server and the rest; a name without the two backslashes is
// this machine's. The server of this machine's own name counts as this machine.
void SplitServer(const U16& name, U16* server, U16* rest) {
  server->clear();
  *rest = name;
  // Without two leading backslashes the whole text is the rest and the server stays empty, which
  // stands for this machine.
  if (name.size() < 2 || name[0] != u'\\' || name[1] != u'\\') return;
  // The search starts behind the two backslashes. "\\Srv\Laser" finds the separator at index 5 and
  // gives "Srv" and "Laser"; "\\Srv" finds none and leaves the rest empty.
  size_t slash = name.find(u'\\', 2);
  *server = name.substr(2, slash == U16::npos ? U16::npos : slash - 2);
  *rest = slash == U16::npos ? U16() : name.substr(slash + 1);
  // From here on "\\ThisPc\Laser" and "Laser" are the same printer when the machine is called
  // ThisPc.
  if (SameName(*server, ComputerName())) server->clear();
}

// The server part of a pName argument ("\\Server" or NULL): false when it is malformed.
bool ParseServerArgument(LPCWSTR pName, U16* server) {
  server->clear();
  // NULL and the empty string both mean this machine.
  if (!pName || !*pName) return true;
  U16 rest;
  SplitServer(pName, server, &rest);
  // "\\Srv" passes. "Srv" fails for want of the backslashes, and "\\Srv\Laser" because something
  // follows the server.
  if (U16(pName).rfind(u"\\\\", 0) != 0 || !rest.empty()) return false;
  return true;
}

std::shared_ptr<Printer> FindPrinter(State& s, const U16& name) {
  U16 server, rest;
  SplitServer(name, &server, &rest);
  // A bare server name is no printer.
  if (rest.empty()) return nullptr;
  // Printer names are tried before share names, so a share called like another printer cannot hide
  // that printer.
  for (const auto& p : s.printers)
    if (SameName(p->server, server) && SameName(p->name, rest)) return p;
  // A shared printer is also found by its share name, behind its server's name.
  if (name.rfind(u"\\\\", 0) == 0)
    for (const auto& p : s.printers)
      if (SameName(p->server, server) && (p->attributes & PRINTER_ATTRIBUTE_SHARED) && p->share &&
          SameName(*p->share, rest))
        return p;
  return nullptr;
}

bool ValidPrinterName(const U16& name) {
  if (name.empty() || name.size() > 220) return false;
  // A backslash would be taken for a separator, both by SplitServer and in the registry path built
  // from the name.
  return name.find_first_of(u"\\,") == U16::npos;
}

// The pointer leads into the driver vector, so it holds just as long as the lock is held and no
// driver is added.
const Driver* FindDriver(const State& s, const U16& server, const U16& environment, const U16& name) {
  for (const auto& d : s.drivers)
    if (SameName(d.server, server) && SameName(d.environment, environment) && SameName(d.name, name)) return &d;
  return nullptr;
}

std::shared_ptr<PrinterHandle> FindHandle(State& s, HANDLE handle) {
  // The number is looked up and not dereferenced, so an invented or closed handle yields null
  // instead of a crash.
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == s.handles.end() ? nullptr : it->second;
}

U16 HandlePrinterName(const std::shared_ptr<PrinterHandle>& h) {
  // Unknown handles and print-server handles yield the empty name, and their calls are counted
  // under it.
  return h && h->printer ? h->printer->FullName() : U16();
}

// The handle of a printer call: ERROR_INVALID_HANDLE for an unknown or a server handle (when a
// printer is needed), ERROR_INVALID_PRINTER_NAME when the printer has been deleted.
DWORD PrinterOf(const std::shared_ptr<PrinterHandle>& h, bool serverAllowed) {
  // The order sorts the causes: no such handle, a handle without a printer, then a printer deleted
  // while the handle was open. 0 means the call may go on.
  if (!h) return ERROR_INVALID_HANDLE;
  if (!h->printer) return serverAllowed ? 0 : ERROR_INVALID_HANDLE;
  if (h->printer->deleted) return ERROR_INVALID_PRINTER_NAME;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Records in the caller's buffer: the fixed records first, their strings and device modes in
// the same buffer behind them, at its end, each on an 8-byte boundary.

size_t Round8(size_t n) { return (n + 7) & ~size_t(7); }

class Packer {
 public:
  // First pass: counts what the variable parts need.
  Packer() = default;
  // Second pass: writes them into [base + start, ...).
  Packer(BYTE* base, size_t start) : cursor_(base + start), writing_(true) {}

  // Both passes add to this, so after the second it should match the first.
  size_t Needed() const { return needed_; }

  // The size includes the terminator: "RAW" takes (3 + 1) * 2 = 8 bytes.
  LPWSTR String(const Str& s) {
    if (!s) return nullptr;
    return reinterpret_cast<LPWSTR>(Put(s->data(), (s->size() + 1) * sizeof(char16_t)));
  }
  // A list of strings, each with its terminator, and one more at the end; none: NULL.
  LPWSTR MultiString(const std::optional<std::vector<U16>>& list) {
    if (!list) return nullptr;
    U16 joined;
    // The items "a" and "b" become a, 0, b, 0, 0: five units or 10 bytes, which Put rounds up to
    // 16.
    for (const auto& item : *list) joined += item + u'\0';
    joined += u'\0';
    // An empty list still gets two terminators, as a reader that expects a pair at the end
    // requires.
    if (list->empty()) joined += u'\0';
    return reinterpret_cast<LPWSTR>(Put(joined.data(), joined.size() * sizeof(char16_t)));
  }
  LPDEVMODEW DevMode(const std::vector<BYTE>& devMode) {
    // No stored device mode is answered as NULL, not as a block of no bytes.
    if (devMode.empty()) return nullptr;
    return reinterpret_cast<LPDEVMODEW>(Put(devMode.data(), devMode.size()));
  }
  PSECURITY_DESCRIPTOR Security(const std::vector<BYTE>& descriptor) {
    if (descriptor.empty()) return nullptr;
    return Put(descriptor.data(), descriptor.size());
  }

 private:
  // The common step of both passes. The first adds up the rounded sizes and answers null; the
  // second copies as well and moves the cursor by the same amounts, so both passes must ask for
  // the same things in the same order.
  BYTE* Put(const void* data, size_t size) {
    size_t rounded = Round8(size);
    needed_ += rounded;
    if (!writing_) return nullptr;
    BYTE* at = cursor_;
    memcpy(at, data, size);
    // The gap up to the next 8-byte boundary is cleared, so the caller's old bytes do not show
    // through between the strings.
    memset(at + size, 0, rounded - size);
    cursor_ += rounded;
    return at;
  }

  BYTE* cursor_ = nullptr;
  bool writing_ = false;
  size_t needed_ = 0;
};

// Writes `count` records of `recordSize` bytes with `fill(index, record, packer)`, or answers the
// size: FALSE with ERROR_INSUFFICIENT_BUFFER and *pcbNeeded when cbBuf is too small.
template <class Fill>
bool PackRecords(State& s, SpoolerCall call, const U16& printer, size_t count, size_t recordSize, LPBYTE buffer,
                 DWORD cbBuf, LPDWORD pcbNeeded, Fill fill) {
  // In the counting pass the fixed fields land in this throwaway record; what matters is the total
  // in the counter.
  std::vector<BYTE> scratch(recordSize);
  Packer counter;
  for (size_t i = 0; i < count; ++i) fill(i, scratch.data(), counter);
  size_t fixed = count * recordSize;
  // Injected growth enlarges the stated need without adding data. If it is 100 on a need of 24,
  // the first call answers 24, a retry with 24 bytes fails and answers 124, and a buffer of 124
  // bytes succeeds.
  size_t needed = fixed + counter.Needed() + GrownBy(s, call, printer);
  // The size is reported in a DWORD, so a need close to its limit is refused before the conversion
  // could cut it.
  if (needed > 0xFFFFFFF0u) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  *pcbNeeded = DWORD(needed);
  // With no records the need is 0 and a null buffer is accepted, so an empty list succeeds at
  // once.
  if (cbBuf < needed || (!buffer && needed > 0)) {
    SizeAnswered(s, call, printer);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (needed == 0) return true;
  // The variable parts go to the end of the buffer, on an 8-byte boundary. One 8-byte record with
  // a 16-byte string in a 30-byte buffer gives 30 - 16 = 14, rounded down to 8, just behind the
  // record.
  size_t start = (size_t(cbBuf) - counter.Needed()) & ~size_t(7);
  Packer writer(buffer, start);
  // Clears the records alone, so that fields a fill function leaves out read as zero.
  memset(buffer, 0, fixed);
  // The lock has been held since the first pass, so the records cannot have changed and the
  // strings fit the space counted for them.
  for (size_t i = 0; i < count; ++i) fill(i, buffer + i * recordSize, writer);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Printer records.

void FillPrinter1(const Printer& p, PRINTER_INFO_1W* r, Packer& k) {
  r->Flags = PRINTER_ENUM_ICON8;
  // The commas stay even when driver or location is missing, so a printer without both reads
  // "Laser,,".
  r->pDescription = k.String(p.FullName() + u"," + Text(p.driver) + u"," + Text(p.location));
  r->pName = k.String(p.FullName());
  r->pComment = k.String(p.comment);
}

void FillPrinter2(const Printer& p, PRINTER_INFO_2W* r, Packer& k) {
  // The server carries its two backslashes here, though it is stored without them. NULL marks a
  // printer of this machine.
  r->pServerName = p.IsLocal() ? nullptr : k.String(u"\\\\" + p.server);
  r->pPrinterName = k.String(p.FullName());
  r->pShareName = k.String(p.share);
  r->pPortName = k.String(p.port);
  r->pDriverName = k.String(p.driver);
  r->pComment = k.String(p.comment);
  r->pLocation = k.String(p.location);
  r->pDevMode = k.DevMode(p.devMode);
  r->pSepFile = k.String(p.sepFile);
  r->pPrintProcessor = k.String(p.printProcessor);
  r->pDatatype = k.String(p.datatype);
  r->pParameters = k.String(p.parameters);
  r->pSecurityDescriptor = k.Security(p.security);
  r->Attributes = p.attributes;
  r->Priority = p.priority;
  r->DefaultPriority = p.defaultPriority;
  r->StartTime = p.startTime;
  r->UntilTime = p.untilTime;
  // The paused flag is added to the stored status at this point, so a status set by a caller and a
  // pause do not disturb each other.
  r->Status = p.status | (p.paused ? PRINTER_STATUS_PAUSED : 0);
  // Counts the whole queue, including jobs still spooling and jobs marked for deletion.
  r->cJobs = DWORD(p.jobs.size());
  r->AveragePPM = 0;
}

void FillPrinter3(const Printer& p, PRINTER_INFO_3* r, Packer& k) { r->pSecurityDescriptor = k.Security(p.security); }

void FillPrinter4(const Printer& p, PRINTER_INFO_4W* r, Packer& k) {
  r->pPrinterName = k.String(p.FullName());
  r->pServerName = p.IsLocal() ? nullptr : k.String(u"\\\\" + p.server);
  r->Attributes = p.attributes;
}

void FillPrinter5(const Printer& p, PRINTER_INFO_5W* r, Packer& k) {
  r->pPrinterName = k.String(p.FullName());
  r->pPortName = k.String(p.port);
  r->Attributes = p.attributes;
  r->DeviceNotSelectedTimeout = 15000;
  r->TransmissionRetryTimeout = 45000;
}

// 0 stands for an unsupported level, which GetPrinterLocked and EnumPrintersW turn into
// ERROR_INVALID_LEVEL. The levels must be the same as in FillPrinter: a size without a fill would
// answer a zeroed record.
size_t PrinterRecordSize(DWORD level) {
  switch (level) {
    case 1:
      return sizeof(PRINTER_INFO_1W);
    case 2:
      return sizeof(PRINTER_INFO_2W);
    case 3:
      return sizeof(PRINTER_INFO_3);
    case 4:
      return sizeof(PRINTER_INFO_4W);
    case 5:
      return sizeof(PRINTER_INFO_5W);
  }
  return 0;
}

// The record must be as large as PrinterRecordSize says for the same level, since the cast relies
// on it.
void FillPrinter(DWORD level, const Printer& p, BYTE* record, Packer& k) {
  switch (level) {
    case 1:
      FillPrinter1(p, reinterpret_cast<PRINTER_INFO_1W*>(record), k);
      break;
    case 2:
      FillPrinter2(p, reinterpret_cast<PRINTER_INFO_2W*>(record), k);
      break;
    case 3:
      FillPrinter3(p, reinterpret_cast<PRINTER_INFO_3*>(record), k);
      break;
    case 4:
      FillPrinter4(p, reinterpret_cast<PRINTER_INFO_4W*>(record), k);
      break;
    case 5:
      FillPrinter5(p, reinterpret_cast<PRINTER_INFO_5W*>(record), k);
      break;
  }
}

// A security descriptor handed in, as its bytes; false for one that is not valid.
bool CopySecurity(PSECURITY_DESCRIPTOR descriptor, std::vector<BYTE>* out) {
  // A null descriptor counts as length 0 and is refused. The output is assigned after the test, so
  // a refusal leaves it as it was.
  DWORD length = descriptor ? GetSecurityDescriptorLength(descriptor) : 0;
  if (length == 0) return false;
  const BYTE* bytes = static_cast<const BYTE*>(descriptor);
  out->assign(bytes, bytes + length);
  return true;
}

// A device mode handed in: dmSize + dmDriverExtra bytes, with a plausible dmSize.
bool CopyDevMode(const DEVMODEW* devMode, const U16& deviceName, std::vector<BYTE>* out) {
  // No device mode is a valid input and clears the stored one. SetPrinterW tests for null
  // beforehand, because there it means no change.
  if (!devMode) {
    out->clear();
    return true;
  }
  // The size must reach through dmFields. That puts the device name and both size fields inside
  // the copy, so the code below can write the name without leaving the buffer.
  if (devMode->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD)) return false;
  const BYTE* bytes = reinterpret_cast<const BYTE*>(devMode);
  // The driver's private bytes follow the public part, so both sizes are needed for a complete
  // copy.
  out->assign(bytes, bytes + devMode->dmSize + devMode->dmDriverExtra);
  // The spooler names the device mode after the printer it belongs to.
  DEVMODEW* copy = reinterpret_cast<DEVMODEW*>(out->data());
  memset(copy->dmDeviceName, 0, sizeof copy->dmDeviceName);
  // At most CCHDEVICENAME - 1 units are copied. The field was zeroed before, so a longer name is
  // cut but stays terminated.
  memcpy(copy->dmDeviceName, deviceName.data(), std::min<size_t>(deviceName.size(), CCHDEVICENAME - 1) * 2);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Printer data: a local printer's is its registry key, another server's printer's is in memory.

// The key of SetPrinterDataW's values is PrinterDriverData; the ...Ex calls name keys of the
// printer's own key, so that "PrinterDriverData" is that same key, and "PnPData" its sibling.
U16 PrinterDataPath(const Printer& p, const U16& subKey) {
  // For the printer Laser and an empty subkey the path ends in
  // "\Printers\Laser\PrinterDriverData"; with "PnPData" that takes the last place.
  return kPrintersKey + p.name + u"\\" + (subKey.empty() ? U16(u"PrinterDriverData") : subKey);
}

// The in-memory key of another server's printer.
U16 RemoteKey(const U16& subKey) {
  U16 folded = Fold(subKey);
  // The empty key and "PrinterDriverData" meet in one map entry, as they meet in one registry key
  // for a local printer. Values written by one family of calls are thus found by the other.
  return folded == u"PRINTERDRIVERDATA" ? U16() : folded;
}

// Deletes a registry key and every key below it.
LONG DeleteKeyTree(HKEY parent, const U16& name) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE | DELETE, &key);
  if (rc != ERROR_SUCCESS) return rc;
  // RegDeleteKeyW refuses a key that still has subkeys, so the children have to go first.
  for (;;) {
    WCHAR child[256];
    DWORD size = 256;
    // The index stays 0, since deleting a child moves the next one up; counting on would skip
    // children.
    if (RegEnumKeyExW(key, 0, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    rc = DeleteKeyTree(key, U16(child, size));
    // Without this exit a child that cannot be deleted would be found at index 0 again and again.
    if (rc != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyW(parent, name.c_str());
}

// Copies the values and subkeys of one key into another (a printer's new name).
void CopyKeyTree(HKEY from, HKEY to) {
  for (DWORD i = 0;; ++i) {
    WCHAR name[16384];
    DWORD nameSize = 16384, type = 0, dataSize = 0;
    // The first call asks for the type and the size of the data, the second fetches both name and
    // data.
    if (RegEnumValueW(from, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
    std::vector<BYTE> data(dataSize + 2);
    // The call before has replaced the buffer size with the length of the name, so it must be set
    // again or the second read would have too little room.
    nameSize = 16384;
    if (RegEnumValueW(from, i, name, &nameSize, nullptr, &type, data.data(), &dataSize) != ERROR_SUCCESS) break;
    RegSetValueExW(to, name, 0, type, data.data(), dataSize);
  }
  // Subkeys follow the values. Both sides are opened and the copy descends, which carries over
  // nested keys of printer data.
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumKeyExW(from, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY childFrom = nullptr, childTo = nullptr;
    if (RegOpenKeyExW(from, name, 0, KEY_READ, &childFrom) == ERROR_SUCCESS) {
      if (RegCreateKeyExW(to, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &childTo, nullptr) == ERROR_SUCCESS) {
        CopyKeyTree(childFrom, childTo);
        RegCloseKey(childTo);
      }
      RegCloseKey(childFrom);
    }
  }
}

// RegCreateKeyExW also creates the missing keys on the way, so asking for PrinterDriverData makes
// the printer's own key too. A key that exists is opened and kept with its values.
LONG CreatePrinterKey(const Printer& p) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, PrinterDataPath(p, U16()).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

void DeletePrinterKey(const U16& name) {
  HKEY printers = nullptr;
  U16 path(kPrintersKey);
  // Removes the trailing backslash, which does not belong to the path of a key to be opened.
  path.pop_back();
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &printers) != ERROR_SUCCESS) return;
  DeleteKeyTree(printers, name);
  RegCloseKey(printers);
}

// Reads a value; ERROR_MORE_DATA with *needed when it does not fit. `printer` is a snapshot taken
// under the lock; the registry is asked outside it.
DWORD ReadData(const Printer& p, const U16& subKey, LPCWSTR valueName, LPDWORD type, std::vector<BYTE>* data) {
  if (!p.IsLocal()) {
    auto key = p.remoteData.find(RemoteKey(subKey));
    if (key == p.remoteData.end()) return ERROR_FILE_NOT_FOUND;
    // A null value name means the unnamed default value, stored under the empty name.
    auto value = key->second.find(Fold(valueName ? U16(valueName) : U16()));
    if (value == key->second.end()) return ERROR_FILE_NOT_FOUND;
    *type = value->second.type;
    *data = value->second.bytes;
    return ERROR_SUCCESS;
  }
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, PrinterDataPath(p, subKey).c_str(), 0, KEY_QUERY_VALUE, &key);
  // A missing key and a missing value get the same code, because GetData takes
  // ERROR_FILE_NOT_FOUND as the sign to ask the language monitor.
  if (rc != ERROR_SUCCESS) return rc == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : DWORD(rc);
  DWORD size = 0;
  // Asks for the size first and then reads. The second resize follows the size actually read, in
  // case the value became shorter in between.
  rc = RegQueryValueExW(key, valueName, nullptr, type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    data->resize(size);
    rc = RegQueryValueExW(key, valueName, nullptr, type, data->data(), &size);
    data->resize(size);
  }
  RegCloseKey(key);
  return DWORD(rc);
}

// The answer of a printer-data read from the data found: the two-call protocol of GetPrinterData.
DWORD AnswerData(State& s, SpoolerCall call, const U16& printer, DWORD rc, DWORD type, const std::vector<BYTE>& data,
                 LPDWORD pType, LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  // A value the spooler does not hold has been asked of the printer's port before this (GetData).
  if (rc != ERROR_SUCCESS) return rc;
  // A growth is added to the stated need, while the data itself stays as it is.
  DWORD grown = GrownBy(s, call, printer);
  DWORD needed = DWORD(data.size()) + grown;
  *pcbNeeded = needed;
  // The type is given along with ERROR_MORE_DATA too, so a caller that asks for the size learns
  // both.
  if (pType) *pType = type;
  if (nSize < needed || (!pData && needed > 0)) {
    // From the next call on, growths registered for this call raise the need, and a caller that
    // trusts the first size has to ask again.
    SizeAnswered(s, call, printer);
    return ERROR_MORE_DATA;
  }
  // After success the size reported is that of the data alone, without the growth.
  if (!data.empty()) memcpy(pData, data.data(), data.size());
  *pcbNeeded = DWORD(data.size());
  return ERROR_SUCCESS;
}

// Administering a printer includes the right to read it, so one of the two bits is enough.
bool CanRead(const PrinterHandle& h) { return h.access & (PRINTER_ACCESS_USE | PRINTER_ACCESS_ADMINISTER); }
// The limited management right is enough for the calls that use this test.
bool CanAdminister(const PrinterHandle& h) {
  return h.access & (PRINTER_ACCESS_ADMINISTER | PRINTER_ACCESS_MANAGE_LIMITED);
}

// ---------------------------------------------------------------------------------------------
// Jobs.

std::shared_ptr<Job> FindJob(const Printer& p, DWORD id) {
  // Returns a shared pointer, so the job outlives its removal from the queue for as long as the
  // caller works with it. An unknown id gives null.
  for (const auto& j : p.jobs)
    if (j->id == id) return j;
  return nullptr;
}

// Takes a job out of the queue; the test controls still see it.
void RemoveJob(State& s, Printer& p, DWORD id) {
  for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it) {
    if ((*it)->id != id) continue;
    if (!(*it)->spoolFile.empty()) DeleteFileW((*it)->spoolFile.c_str());
    // The reference is copied into goneJobs before the erase drops the queue's own. It is filed
    // under the printer's full name at this moment.
    s.goneJobs.push_back({Fold(p.FullName()), *it});
    p.jobs.erase(it);
    return;
  }
}

// Deleting a job that is still being spooled marks it; it leaves when its spooling ends.
void DeleteJob(State& s, Printer& p, Job& job) {
  // The writer still holds the job open. The mark makes WritePrinter answer ERROR_PRINT_CANCELLED,
  // and EndSpooling or ScheduleJob takes the job out later.
  if (job.spooling) {
    job.status |= JOB_STATUS_DELETING;
    return;
  }
  RemoveJob(s, p, job.id);
}

// The job copies the printer's settings as they are now, so later changes to the printer do not
// reach it. It joins the queue at once, in the spooling state, and the caller must see to it that
// the spooling ends.
std::shared_ptr<Job> NewJob(State& s, Printer& p, const Str& document, const Str& datatype) {
  auto job = std::make_shared<Job>();
  // AddJobW names its file after this number before it comes here, which works because the lock is
  // held throughout.
  job->id = s.nextJob++;
  job->machine = u"\\\\" + ComputerName();
  const char* user = getenv("USER");
  job->user = user ? U16(user, user + strlen(user)) : U16(u"SYSTEM");
  job->document = document;
  job->notifyName = job->user;
  // The document's own data type goes before the printer's default.
  job->datatype = datatype ? datatype : p.datatype;
  job->printProcessor = p.printProcessor;
  job->parameters = p.parameters;
  job->driverName = p.driver;
  job->devMode = p.devMode;
  job->status = JOB_STATUS_SPOOLING;
  job->spooling = true;
  job->priority = p.priority ? p.priority : DEF_PRIORITY;
  GetSystemTime(&job->submitted);
  job->submittedTick = GetTickCount64();
  p.jobs.push_back(job);
  return job;
}

// Counts from 1 in queue order, and 0 says that the job is not queued.
DWORD Position(const Printer& p, DWORD id) {
  for (size_t i = 0; i < p.jobs.size(); ++i)
    if (p.jobs[i]->id == id) return DWORD(i + 1);
  return 0;
}

void FillJob1(const Printer& p, const Job& j, JOB_INFO_1W* r, Packer& k) {
  r->JobId = j.id;
  r->pPrinterName = k.String(p.FullName());
  r->pMachineName = k.String(j.machine);
  r->pUserName = k.String(j.user);
  r->pDocument = k.String(j.document);
  r->pDatatype = k.String(j.datatype);
  r->pStatus = k.String(j.statusText);
  r->Status = j.status;
  r->Priority = j.priority;
  r->Position = Position(p, j.id);
  r->TotalPages = j.totalPages;
  r->PagesPrinted = j.pagesPrinted;
  r->Submitted = j.submitted;
}

void FillJob2(const Printer& p, const Job& j, JOB_INFO_2W* r, Packer& k) {
  r->JobId = j.id;
  r->pPrinterName = k.String(p.FullName());
  r->pMachineName = k.String(j.machine);
  r->pUserName = k.String(j.user);
  r->pDocument = k.String(j.document);
  r->pNotifyName = k.String(j.notifyName);
  r->pDatatype = k.String(j.datatype);
  r->pPrintProcessor = k.String(j.printProcessor);
  r->pParameters = k.String(j.parameters);
  r->pDriverName = k.String(j.driverName);
  r->pDevMode = k.DevMode(j.devMode);
  r->pStatus = k.String(j.statusText);
  r->pSecurityDescriptor = nullptr;
  r->Status = j.status;
  r->Priority = j.priority;
  r->Position = Position(p, j.id);
  r->StartTime = j.startTime;
  r->UntilTime = j.untilTime;
  r->TotalPages = j.totalPages;
  // The field has 32 bits, so a larger document is reported as the greatest value and not with its
  // upper bits lost.
  r->Size = DWORD(std::min<size_t>(j.data.size(), 0xFFFFFFFFu));
  r->Submitted = j.submitted;
  // Milliseconds since the job was submitted, computed anew for every answer.
  r->Time = DWORD(GetTickCount64() - j.submittedTick);
  r->PagesPrinted = j.pagesPrinted;
}

// The status bits only the spooler sets; SetJobW level 1 keeps them as they are.
constexpr DWORD kSpoolerJobBits = JOB_STATUS_SPOOLING | JOB_STATUS_DELETING | JOB_STATUS_DELETED | JOB_STATUS_PRINTED |
                                  JOB_STATUS_COMPLETE | JOB_STATUS_RESTART | JOB_STATUS_PAUSED;

// ---------------------------------------------------------------------------------------------
// Driver files.

U16 DriverDirectory(const U16& server, const char16_t* folder) {
  // A printer server's files are named through its print$ share, such as "\\Srv\print$\x64"; this
  // machine's lie in "C:\Windows\System32\spool\DRIVERS\x64".
  if (!server.empty()) return u"\\\\" + server + u"\\print$\\" + folder;
  return U16(kSpoolRoot) + u"\\DRIVERS\\" + folder;
}

void MakeDirectories(const U16& path) {
  // Starts behind the drive, "C:\", and creates one parent after another. Results are ignored,
  // because a folder that exists already fails too; a real obstacle shows when a file is created.
  for (size_t at = path.find(u'\\', 3); at != U16::npos; at = path.find(u'\\', at + 1))
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  CreateDirectoryW(path.c_str(), nullptr);
}

bool CopyOneFile(const U16& from, const U16& to) {
  HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  // CREATE_ALWAYS empties an existing target, so a newer driver file replaces the older one.
  HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = out != INVALID_HANDLE_VALUE;
  BYTE buffer[65536];
  DWORD got = 0;
  while (ok && ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    DWORD written = 0;
    // A short write counts as a failure and ends the loop; both handles are closed on that path as
    // well.
    ok = WriteFile(out, buffer, got, &written, nullptr) && written == got;
  }
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  CloseHandle(in);
  return ok;
}

bool ReadWholeFile(const U16& path, std::string* data) {
  // Sharing for writing is allowed, so the file can be read while a program still has it open to
  // write.
  HANDLE in =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  data->clear();
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) data->append(buffer, got);
  CloseHandle(in);
  return true;
}

U16 FilePart(const U16& path) {
  // Both separators count, so a path written with forward slashes is cut correctly.
  size_t slash = path.find_last_of(u"\\/");
  return slash == U16::npos ? path : path.substr(slash + 1);
}

// Installs one driver file: a bare name is looked for in the driver directory, a path where it
// says; the file is copied into the version folder, whose path the driver then names.
bool InstallDriverFile(const U16& server, const U16& directory, const U16& versionDirectory, const Str& given,
                       Str* installed) {
  // An optional file that was not given passes through unchanged, NULL or empty.
  if (!given || given->empty()) {
    *installed = given;
    return true;
  }
  U16 name = FilePart(*given);
  // The recorded path is the one in the version folder, wherever the file came from.
  U16 target = versionDirectory + u"\\" + name;
  *installed = target;
  if (!server.empty()) return true;  // another server's files are its own business
  // "a.dll" is looked for in the driver directory, while "D:\setup\a.dll" is taken from where it
  // says.
  U16 source = name == *given ? directory + u"\\" + name : *given;
  if (GetFileAttributesW(source.c_str()) == INVALID_FILE_ATTRIBUTES) {
    // Installed before: the version folder holds it already.
    return GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  // A file that is already in its place is left alone; copying it would open the same file as
  // source and as target.
  if (SameName(source, target)) return true;
  return CopyOneFile(source, target);
}

void FillDriver6(const Driver& d, DRIVER_INFO_6W* r, Packer& k) {
  r->cVersion = d.version;
  r->pName = k.String(d.name);
  r->pEnvironment = k.String(d.environment);
  r->pDriverPath = k.String(d.driverPath);
  r->pDataFile = k.String(d.dataFile);
  r->pConfigFile = k.String(d.configFile);
  r->pHelpFile = k.String(d.helpFile);
  r->pDependentFiles = k.MultiString(d.dependentFiles);
  r->pMonitorName = k.String(d.monitorName);
  r->pDefaultDataType = k.String(d.defaultDataType);
  r->pszzPreviousNames = k.MultiString(d.previousNames);
  r->ftDriverDate = d.date;
  r->dwlDriverVersion = d.driverVersion;
  r->pszMfgName = k.String(d.manufacturer);
  r->pszOEMUrl = k.String(d.oemUrl);
  r->pszHardwareID = k.String(d.hardwareId);
  r->pszProvider = k.String(d.provider);
}

std::optional<std::vector<U16>> SplitMultiString(LPCWSTR list) {
  if (!list) return std::nullopt;
  std::vector<U16> items;
  // Each step passes one item and its terminator, and an empty item marks the end. This is the
  // reverse of Packer::MultiString.
  for (LPCWSTR at = list; *at; at += lstrlenW(at) + 1) items.emplace_back(at);
  return items;
}

// Makes the handle and registers it; it lives until ClosePrinter or ResetSpooler removes it from
// the map.
HANDLE NewHandle(State& s, std::shared_ptr<Printer> printer, const U16& server, ACCESS_MASK access) {
  auto h = std::make_shared<PrinterHandle>();
  h->printer = std::move(printer);
  h->server = server;
  h->access = access;
  uintptr_t value = s.nextHandle;
  s.nextHandle += 8;
  s.handles[value] = h;
  return reinterpret_cast<HANDLE>(value);
}

// Ends the spooling of a handle's document (EndDocPrinter, or the handle's close).
void EndSpooling(State& s, Printer& p, PrinterHandle& h, bool abort) {
  auto job = FindJob(p, h.docJob);
  // Cleared before the job is tested, so the handle is free for a new document even if SetJobW has
  // removed the job meanwhile.
  h.docJob = 0;
  if (!job) return;
  job->spooling = false;
  job->status &= ~JOB_STATUS_SPOOLING;
  // A deletion asked for while the document was spooling is carried out here. A job ended normally
  // stays in the queue.
  if (abort || (job->status & JOB_STATUS_DELETING)) RemoveJob(s, p, job->id);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Printers.

BOOL WINAPI OpenPrinterW(LPWSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSW pDefault) {
  if (!phPrinter) return Fail(ERROR_INVALID_PARAMETER);
  *phPrinter = nullptr;
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  U16 asked = pPrinterName ? U16(pPrinterName) : U16();
  // Looked up before Enter, so that a printer opened by its share name is counted under its full
  // name. A name that was not found is counted as asked.
  std::shared_ptr<Printer> printer = pPrinterName ? FindPrinter(s, asked) : nullptr;
  if (DWORD error = Enter(s, SpoolerCall::OpenPrinter, printer ? printer->FullName() : asked)) return Fail(error);
  ACCESS_MASK access = pDefault ? pDefault->DesiredAccess : 0;
  // The default device mode is checked for a plausible size but not kept with the handle.
  if (pDefault && pDefault->pDevMode && pDefault->pDevMode->dmSize < offsetof(DEVMODEW, dmFields) + sizeof(DWORD))
    return Fail(ERROR_INVALID_PARAMETER);
  // No name at all, or two backslashes with no third, asks for a print server: "\\Srv" is one,
  // "\\Srv\Laser" is a printer.
  if (!pPrinterName || (asked.rfind(u"\\\\", 0) == 0 && asked.find(u'\\', 2) == U16::npos)) {
    // A print server: this machine, or another server the stand-in has printers or drivers of.
    U16 server;
    if (!ParseServerArgument(pPrinterName, &server)) return Fail(ERROR_INVALID_PRINTER_NAME);
    if (!server.empty()) {
      // Another server counts as known when at least one printer or driver was added under its
      // name.
      bool known =
          std::any_of(s.printers.begin(), s.printers.end(), [&](auto& p) { return SameName(p->server, server); }) ||
          std::any_of(s.drivers.begin(), s.drivers.end(), [&](auto& d) { return SameName(d.server, server); });
      if (!known) return Fail(ERROR_INVALID_PRINTER_NAME);
    }
    if (access == 0) access = SERVER_ACCESS_ENUMERATE;
    *phPrinter = NewHandle(s, nullptr, server, access);
    return TRUE;
  }
  if (!printer) return Fail(ERROR_INVALID_PRINTER_NAME);
  if (access == 0) access = PRINTER_ACCESS_USE;
  // Later calls test the specific rights, so generic ones have to be turned into them here. Full
  // access replaces the mask, the others add to it.
  if (access & GENERIC_ALL) access = PRINTER_ALL_ACCESS;
  if (access & GENERIC_READ) access |= PRINTER_READ;
  if (access & (GENERIC_WRITE | GENERIC_EXECUTE)) access |= PRINTER_ACCESS_USE;
  *phPrinter = NewHandle(s, printer, printer->server, access);
  return TRUE;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  // An injected failure returns before the handle is touched, so the handle remains open and
  // counted.
  if (DWORD error = Enter(s, SpoolerCall::ClosePrinter, HandlePrinterName(h))) return Fail(error);
  if (!h) return Fail(ERROR_INVALID_HANDLE);
  // A document still open on the handle is abandoned, as when its process ends.
  if (h->printer && h->docJob) EndSpooling(s, *h->printer, *h, true);
  // The local shared pointer still holds the record, so removing the map entry here does not pull
  // it away from under the function.
  s.handles.erase(reinterpret_cast<uintptr_t>(hPrinter));
  return TRUE;
}

HANDLE WINAPI AddPrinterW(LPWSTR pName, DWORD Level, LPBYTE pPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // The pointer is interpreted at level 2 only, because other levels lay out the structure
  // differently.
  const PRINTER_INFO_2W* info = Level == 2 ? reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter) : nullptr;
  U16 server;
  bool serverOk = ParseServerArgument(pName, &server);
  U16 name = info && info->pPrinterName ? U16(info->pPrinterName) : U16();
  // The name is put together before the arguments are checked, so that an injected failure can be
  // aimed at one printer and comes before other errors.
  if (DWORD error = Enter(s, SpoolerCall::AddPrinter, server.empty() ? name : u"\\\\" + server + u"\\" + name)) {
    SetLastError(error);
    return nullptr;
  }
  if (!serverOk) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return nullptr;
  }
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = 0;
  // The first test that fails decides the error, so the order is visible to callers: the name,
  // then an existing printer, port, driver, print processor, share name and priority.
  if (!ValidPrinterName(name))
    error = ERROR_INVALID_PRINTER_NAME;
  else if (FindPrinter(s, server.empty() ? name : u"\\\\" + server + u"\\" + name))
    error = ERROR_PRINTER_ALREADY_EXISTS;
  else if (!info->pPortName || !*info->pPortName)
    error = ERROR_UNKNOWN_PORT;
  else if (!info->pDriverName || !FindDriver(s, server, kDefaultEnvironment, info->pDriverName))
    error = ERROR_UNKNOWN_PRINTER_DRIVER;
  else if (!info->pPrintProcessor || !SameName(info->pPrintProcessor, u"WinPrint"))
    error = ERROR_UNKNOWN_PRINTPROCESSOR;
  else if ((info->Attributes & PRINTER_ATTRIBUTE_SHARED) && (!info->pShareName || !*info->pShareName))
    error = ERROR_INVALID_SHARENAME;
  else if (info->Priority > MAX_PRIORITY || info->DefaultPriority > MAX_PRIORITY)
    error = ERROR_INVALID_PRIORITY;
  if (error) {
    SetLastError(error);
    return nullptr;
  }
  // The printer is built up apart from the list and added last, so the exits on the way leave no
  // half-made printer behind.
  auto p = std::make_shared<Printer>();
  p->server = server;
  p->name = name;
  if (!CopyDevMode(info->pDevMode, name, &p->devMode)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (info->pSecurityDescriptor && !CopySecurity(info->pSecurityDescriptor, &p->security)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return nullptr;
  }
  p->share = FromWide(info->pShareName);
  p->port = FromWide(info->pPortName);
  p->driver = FromWide(info->pDriverName);
  p->comment = FromWide(info->pComment);
  p->location = FromWide(info->pLocation);
  p->sepFile = FromWide(info->pSepFile);
  p->printProcessor = FromWide(info->pPrintProcessor);
  p->datatype = info->pDatatype ? FromWide(info->pDatatype) : Str(u"RAW");
  p->parameters = FromWide(info->pParameters);
  // Whether a printer is local follows from the server argument, not from the caller's bits, which
  // are masked out.
  p->attributes = (info->Attributes & ~(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK)) |
                  (server.empty() ? PRINTER_ATTRIBUTE_LOCAL : 0);
  p->priority = info->Priority ? info->Priority : DEF_PRIORITY;
  p->defaultPriority = info->DefaultPriority;
  p->startTime = info->StartTime;
  p->untilTime = info->UntilTime;
  if (p->IsLocal()) {
    // The registry key comes before the list entry: when it cannot be made, the printer does not
    // come to exist.
    LONG rc = CreatePrinterKey(*p);
    if (rc != ERROR_SUCCESS) {
      SetLastError(DWORD(rc));
      return nullptr;
    }
  }
  s.printers.push_back(p);
  // The creator gets full access and must release the handle with ClosePrinter.
  return NewHandle(s, p, server, PRINTER_ALL_ACCESS);
}

BOOL WINAPI DeletePrinter(HANDLE hPrinter) {
  State& s = S();
  U16 deleted;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    auto h = FindHandle(s, hPrinter);
    if (DWORD error = Enter(s, SpoolerCall::DeletePrinter, HandlePrinterName(h))) return Fail(error);
    if (DWORD error = PrinterOf(h, false)) return Fail(error);
    // Deleting needs the standard DELETE right, which PRINTER_ACCESS_USE does not contain.
    if (!(h->access & DELETE)) return Fail(ERROR_ACCESS_DENIED);
    // The queue is emptied through RemoveJob, which deletes the spool files and keeps the jobs for
    // the test controls. Documents still spooling go as well.
    Printer& p = *h->printer;
    while (!p.jobs.empty()) RemoveJob(s, p, p.jobs.front()->id);
    // Other handles to this printer stay in the map and get ERROR_INVALID_PRINTER_NAME from now
    // on; each still has to be closed.
    p.deleted = true;
    s.printers.erase(std::remove(s.printers.begin(), s.printers.end(), h->printer), s.printers.end());
    if (p.IsLocal()) DeletePrinterKey(p.name);
    // The name is copied under the lock for the call that follows outside it.
    deleted = p.FullName();
  }
  // The ports the spooler opened for the printer close with it, outside the lock: the monitors
  // call the spooler back.
  tarvole_posix::CloseSpoolerPorts(deleted);
  return TRUE;
}

namespace {

// The part of GetPrinterW that runs under the lock. It hands a waiting action to its caller and
// does not run it, since the action may itself call the spooler and would block on the mutex.
bool GetPrinterLocked(State& s, HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded,
                      std::function<void()>* after) {
  auto h = FindHandle(s, hPrinter);
  U16 printer = HandlePrinterName(h);
  if (DWORD error = Enter(s, SpoolerCall::GetPrinter, printer)) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcbNeeded) return Fail(RPC_X_NULL_REF_POINTER);
  size_t size = PrinterRecordSize(Level);
  if (!size) return Fail(ERROR_INVALID_LEVEL);
  // Reading the security descriptor takes READ_CONTROL; the other levels take the printer's own
  // rights.
  if (Level == 3 ? !(h->access & READ_CONTROL) : !CanRead(*h)) return Fail(ERROR_ACCESS_DENIED);
  const Printer& p = *h->printer;
  if (!PackRecords(s, SpoolerCall::GetPrinter, printer, 1, size, pPrinter, cbBuf, pcbNeeded,
                   [&](size_t, BYTE* record, Packer& k) { FillPrinter(Level, p, record, k); }))
    return false;
  *after = TakeAfterAction(s, SpoolerCall::GetPrinter, printer);
  return true;
}

}  // namespace

BOOL WINAPI GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf, LPDWORD pcbNeeded) {
  State& s = S();
  std::function<void()> after;
  bool ok;
  {
    // The lock ends with this block, before the action runs.
    std::lock_guard<std::mutex> hold(s.lock);
    ok = GetPrinterLocked(s, hPrinter, Level, pPrinter, cbBuf, pcbNeeded, &after);
  }
  if (after) {
    // The action is another program's: what it does to the last error is not the caller's.
    DWORD error = GetLastError();
    after();
    SetLastError(error);
  }
  return ok;
}

BOOL WINAPI SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::SetPrinter, HandlePrinterName(h))) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (Level == 3) {
    // Security is set with the standard rights, not with the printer's own.
    if (!(h->access & WRITE_DAC)) return Fail(ERROR_ACCESS_DENIED);
    if (Command != 0) return Fail(ERROR_INVALID_PARAMETER);
    const PRINTER_INFO_3* info = reinterpret_cast<const PRINTER_INFO_3*>(pPrinter);
    if (!info || !info->pSecurityDescriptor) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<BYTE> security;
    // Copied into a local first, so that a descriptor that is refused leaves the printer's own in
    // place.
    if (!CopySecurity(info->pSecurityDescriptor, &security)) return Fail(ERROR_INVALID_SECURITY_DESCR);
    h->printer->security = std::move(security);
    return TRUE;
  }
  if (!CanAdminister(*h)) return Fail(ERROR_ACCESS_DENIED);
  Printer& p = *h->printer;
  if (Level == 0) {
    switch (Command) {
      case PRINTER_CONTROL_PAUSE:
        p.paused = true;
        return TRUE;
      case PRINTER_CONTROL_RESUME:
        p.paused = false;
        return TRUE;
      case PRINTER_CONTROL_PURGE: {
        // Works on a copy of the queue, because DeleteJob erases from the original while the loop
        // runs. Jobs still spooling are just marked and leave later.
        std::vector<std::shared_ptr<Job>> jobs = p.jobs;
        for (const auto& job : jobs) DeleteJob(s, p, *job);
        ++p.purges;
        return TRUE;
      }
      case PRINTER_CONTROL_SET_STATUS: {
        // The status travels in the pointer argument itself.
        DWORD status = DWORD(reinterpret_cast<ULONG_PTR>(pPrinter));
        // The paused bit is stripped, since pausing has its own command; the history below keeps
        // the value unaltered.
        p.status = status & ~PRINTER_STATUS_PAUSED;
        p.statusHistory.push_back(status);
        return TRUE;
      }
    }
    // Level 0 carries commands, so a Command of 0 ends here as well.
    return Fail(ERROR_INVALID_PRINTER_COMMAND);
  }
  if (Level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (Command != 0) return Fail(ERROR_INVALID_PARAMETER);
  const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  if (!info) return Fail(ERROR_INVALID_PARAMETER);
  // No name means the present one.
  U16 name = info->pPrinterName ? U16(info->pPrinterName) : p.name;
  if (!p.IsLocal()) {
    // For a printer of another server the name may come with the server in front: "\\Srv\New" is
    // reduced to "New", as names are stored without it.
    U16 server, rest;
    SplitServer(name, &server, &rest);
    if (!server.empty()) name = rest;
  }
  if (!ValidPrinterName(name)) return Fail(ERROR_INVALID_PRINTER_NAME);
  auto other = FindPrinter(s, p.IsLocal() ? name : u"\\\\" + p.server + u"\\" + name);
  // Finding the same printer is no conflict, which lets a call keep the name or change just its
  // case.
  if (other && other != h->printer) return Fail(ERROR_PRINTER_ALREADY_EXISTS);
  if (info->pDriverName && !FindDriver(s, p.server, kDefaultEnvironment, info->pDriverName))
    return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  if (info->pPrintProcessor && !SameName(info->pPrintProcessor, u"WinPrint")) return Fail(ERROR_UNKNOWN_PRINTPROCESSOR);
  // Sharing without a name is accepted when the printer has a share name from before; the
  // assignment further down then keeps that one.
  if ((info->Attributes & PRINTER_ATTRIBUTE_SHARED) && !(info->pShareName && *info->pShareName) &&
      !(p.share && !p.share->empty()))
    return Fail(ERROR_INVALID_SHARENAME);
  if (info->Priority > MAX_PRIORITY || info->DefaultPriority > MAX_PRIORITY) return Fail(ERROR_INVALID_PRIORITY);
  // Device mode and security are prepared in locals, so that a check failing below leaves the
  // printer unchanged.
  std::vector<BYTE> devMode = p.devMode;
  if (info->pDevMode && !CopyDevMode(info->pDevMode, name, &devMode)) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<BYTE> security = p.security;
  if (info->pSecurityDescriptor && !CopySecurity(info->pSecurityDescriptor, &security))
    return Fail(ERROR_INVALID_SECURITY_DESCR);
  // A change of case alone needs no move, as registry key names do not distinguish case.
  if (p.IsLocal() && !SameName(name, p.name)) {
    // A new name moves the printer's key, its printer data with it.
    U16 oldName = p.name;
    // Only the name matters to CreatePrinterKey, so a bare Printer serves as its argument.
    Printer renamed;
    renamed.name = name;
    HKEY from = nullptr, to = nullptr;
    U16 oldPath = kPrintersKey + oldName, newPath = kPrintersKey + name;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, oldPath.c_str(), 0, KEY_READ, &from) == ERROR_SUCCESS) {
      LONG rc =
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, newPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr);
      if (rc != ERROR_SUCCESS) {
        RegCloseKey(from);
        return Fail(DWORD(rc));
      }
      CopyKeyTree(from, to);
      RegCloseKey(to);
      RegCloseKey(from);
      // The old key goes after its contents have been copied, so the printer data exists under one
      // of the names throughout.
      DeletePrinterKey(oldName);
    } else {
      CreatePrinterKey(renamed);
    }
  }
  p.name = name;
  p.security = std::move(security);
  if (info->pDevMode) {
    p.devMode = devMode;
  } else if (!p.devMode.empty()) {
    // CopyDevMode assigns to its output, so reading from the very same vector would read memory
    // being overwritten. The copy lets the stored mode take on the new name.
    std::vector<BYTE> kept = p.devMode;
    CopyDevMode(reinterpret_cast<const DEVMODEW*>(kept.data()), name, &p.devMode);
  }
  if (info->pShareName || !(info->Attributes & PRINTER_ATTRIBUTE_SHARED)) p.share = FromWide(info->pShareName);
  // NULL leaves port, driver, print processor and data type as they are, whereas comment,
  // location, separator file and parameters are replaced even by NULL.
  if (info->pPortName) p.port = FromWide(info->pPortName);
  if (info->pDriverName) p.driver = FromWide(info->pDriverName);
  p.comment = FromWide(info->pComment);
  p.comments.push_back(Text(p.comment));
  p.location = FromWide(info->pLocation);
  p.sepFile = FromWide(info->pSepFile);
  if (info->pPrintProcessor) p.printProcessor = FromWide(info->pPrintProcessor);
  if (info->pDatatype) p.datatype = FromWide(info->pDatatype);
  p.parameters = FromWide(info->pParameters);
  // Whether the printer is local or a network one was settled when it was added and cannot be
  // changed here.
  p.attributes = (info->Attributes & ~(PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK)) |
                 (p.attributes & (PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK));
  // A priority of 0 means no change, but a default priority of 0 is stored as given.
  p.priority = info->Priority ? info->Priority : p.priority;
  p.defaultPriority = info->DefaultPriority;
  p.startTime = info->StartTime;
  p.untilTime = info->UntilTime;
  return TRUE;
}

BOOL WINAPI EnumPrintersW(DWORD Flags, LPWSTR Name, DWORD Level, LPBYTE pPrinterEnum, DWORD cbBuf, LPDWORD pcbNeeded,
                          LPDWORD pcReturned) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // No single printer is meant, so the call is counted under the empty name.
  if (DWORD error = Enter(s, SpoolerCall::EnumPrinters, U16())) return Fail(error);
  if (!pcbNeeded || !pcReturned) return Fail(RPC_X_NULL_REF_POINTER);
  *pcReturned = 0;
  size_t size = PrinterRecordSize(Level);
  if (!size) return Fail(ERROR_INVALID_LEVEL);
  // Which server: PRINTER_ENUM_NAME with a server name, else this machine.
  U16 server;
  // Without PRINTER_ENUM_LOCAL or PRINTER_ENUM_NAME there is no server to list, and the call
  // succeeds with no records.
  bool listServer = (Flags & PRINTER_ENUM_LOCAL) != 0;
  if ((Flags & PRINTER_ENUM_NAME) && Name && *Name) {
    if (!ParseServerArgument(Name, &server)) return Fail(ERROR_INVALID_NAME);
    listServer = true;
  } else if (Flags & PRINTER_ENUM_NAME) {
    listServer = true;
  }
  std::vector<std::shared_ptr<Printer>> found;
  if (listServer) {
    for (const auto& p : s.printers) {
      // With no server named this compares with the empty name, which printers of this machine
      // carry.
      if (!SameName(p->server, server)) continue;
      if ((Flags & PRINTER_ENUM_SHARED) && !(p->attributes & PRINTER_ATTRIBUTE_SHARED)) continue;
      found.push_back(p);
    }
  }
  // As the registry lists its keys: by the upper-case names.
  std::sort(found.begin(), found.end(), [](auto& a, auto& b) { return Fold(a->name) < Fold(b->name); });
  if (!PackRecords(s, SpoolerCall::EnumPrinters, U16(), found.size(), size, pPrinterEnum, cbBuf, pcbNeeded,
                   [&](size_t i, BYTE* record, Packer& k) { FillPrinter(Level, *found[i], record, k); }))
    return FALSE;
  *pcReturned = DWORD(found.size());
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Drivers.

BOOL WINAPI AddPrinterDriverExW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo, DWORD dwFileCopyFlags) {
  (void)dwFileCopyFlags;
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (DWORD error = Enter(s, SpoolerCall::AddPrinterDriver, U16())) return Fail(error);
  U16 server;
  if (!ParseServerArgument(pName, &server)) return Fail(ERROR_INVALID_NAME);
  // Level 6 is the one accepted form; AddPrinterDriverW passes its level on and is bound by the
  // same rule.
  if (Level != 6) return Fail(ERROR_INVALID_LEVEL);
  const DRIVER_INFO_6W* info = reinterpret_cast<const DRIVER_INFO_6W*>(pDriverInfo);
  if (!info || !info->pName || !*info->pName || !info->pDriverPath || !info->pDataFile || !info->pConfigFile)
    return Fail(ERROR_INVALID_PARAMETER);
  U16 environment = info->pEnvironment && *info->pEnvironment ? U16(info->pEnvironment) : U16(kDefaultEnvironment);
  const char16_t* folder = EnvironmentFolder(environment);
  if (!folder) return Fail(ERROR_INVALID_ENVIRONMENT);
  Driver d;
  // Stored folded, unlike a printer's server, which keeps its spelling.
  d.server = Fold(server);
  d.version = info->cVersion;
  d.name = info->pName;
  d.environment = environment;
  U16 directory = DriverDirectory(server, folder);
  // The folder is the last digit of the version: 3 gives "\3", and 13 gives "\3" as well.
  U16 versionDirectory = directory + u"\\" + U16(1, char16_t(u'0' + (info->cVersion % 10)));
  // Must come before the files are copied, because CopyOneFile does not create folders.
  if (server.empty()) MakeDirectories(versionDirectory);
  // The first file that cannot be installed ends the call, and the list of drivers is not changed
  // before all files are in place.
  if (!InstallDriverFile(server, directory, versionDirectory, FromWide(info->pDriverPath), &d.driverPath) ||
      !InstallDriverFile(server, directory, versionDirectory, FromWide(info->pDataFile), &d.dataFile) ||
      !InstallDriverFile(server, directory, versionDirectory, FromWide(info->pConfigFile), &d.configFile) ||
      !InstallDriverFile(server, directory, versionDirectory, FromWide(info->pHelpFile), &d.helpFile))
    return Fail(ERROR_FILE_NOT_FOUND);
  // The block is skipped when no list was given, so the driver keeps NULL; an empty list leaves an
  // empty one.
  if (auto files = SplitMultiString(info->pDependentFiles)) {
    d.dependentFiles.emplace();
    for (const auto& f : *files) {
      Str installed;
      if (!InstallDriverFile(server, directory, versionDirectory, f, &installed)) return Fail(ERROR_FILE_NOT_FOUND);
      d.dependentFiles->push_back(*installed);
    }
  }
  d.monitorName = FromWide(info->pMonitorName);
  d.defaultDataType = FromWide(info->pDefaultDataType);
  d.previousNames = SplitMultiString(info->pszzPreviousNames);
  d.date = info->ftDriverDate;
  d.driverVersion = info->dwlDriverVersion;
  d.manufacturer = FromWide(info->pszMfgName);
  d.oemUrl = FromWide(info->pszOEMUrl);
  d.hardwareId = FromWide(info->pszHardwareID);
  d.provider = FromWide(info->pszProvider);
  // A driver added again replaces the one installed (an upgrade).
  for (auto& existing : s.drivers) {
    if (SameName(existing.server, d.server) && SameName(existing.environment, d.environment) &&
        SameName(existing.name, d.name)) {
      // Replaced in its place, so that a driver is listed once for its server, environment and
      // name.
      existing = d;
      return TRUE;
    }
  }
  s.drivers.push_back(d);
  return TRUE;
}

BOOL WINAPI AddPrinterDriverW(LPWSTR pName, DWORD Level, LPBYTE pDriverInfo) {
  return AddPrinterDriverExW(pName, Level, pDriverInfo, APD_COPY_NEW_FILES);
}

BOOL WINAPI GetPrinterDriverW(HANDLE hPrinter, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverInfo, DWORD cbBuf,
                              LPDWORD pcbNeeded) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  U16 printer = HandlePrinterName(h);
  if (DWORD error = Enter(s, SpoolerCall::GetPrinterDriver, printer)) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcbNeeded) return Fail(RPC_X_NULL_REF_POINTER);
  if (Level != 1 && Level != 6) return Fail(ERROR_INVALID_LEVEL);
  if (!CanRead(*h)) return Fail(ERROR_ACCESS_DENIED);
  U16 environment = pEnvironment && *pEnvironment ? U16(pEnvironment) : U16(kDefaultEnvironment);
  // The folder itself is not needed, just the fact that the environment is known.
  if (!EnvironmentFolder(environment)) return Fail(ERROR_INVALID_ENVIRONMENT);
  const Printer& p = *h->printer;
  // A printer names its driver, and the environment picks among the drivers of that name. One
  // installed for x64 alone is not found for another environment.
  const Driver* d = FindDriver(s, Fold(p.server), environment, Text(p.driver));
  if (!d) return Fail(ERROR_UNKNOWN_PRINTER_DRIVER);
  if (Level == 1)
    return PackRecords(
        s, SpoolerCall::GetPrinterDriver, printer, 1, sizeof(DRIVER_INFO_1W), pDriverInfo, cbBuf, pcbNeeded,
        [&](size_t, BYTE* record, Packer& k) { reinterpret_cast<DRIVER_INFO_1W*>(record)->pName = k.String(d->name); });
  return PackRecords(
      s, SpoolerCall::GetPrinterDriver, printer, 1, sizeof(DRIVER_INFO_6W), pDriverInfo, cbBuf, pcbNeeded,
      [&](size_t, BYTE* record, Packer& k) { FillDriver6(*d, reinterpret_cast<DRIVER_INFO_6W*>(record), k); });
}

BOOL WINAPI GetPrinterDriverDirectoryW(LPWSTR pName, LPWSTR pEnvironment, DWORD Level, LPBYTE pDriverDirectory,
                                       DWORD cbBuf, LPDWORD pcbNeeded) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (DWORD error = Enter(s, SpoolerCall::GetPrinterDriverDirectory, U16())) return Fail(error);
  if (!pcbNeeded) return Fail(RPC_X_NULL_REF_POINTER);
  U16 server;
  if (!ParseServerArgument(pName, &server)) return Fail(ERROR_INVALID_NAME);
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
  U16 environment = pEnvironment && *pEnvironment ? U16(pEnvironment) : U16(kDefaultEnvironment);
  const char16_t* folder = EnvironmentFolder(environment);
  if (!folder) return Fail(ERROR_INVALID_ENVIRONMENT);
  U16 directory = DriverDirectory(server, folder);
  // Bytes, including the terminator: "C:\Windows\System32\spool\DRIVERS\x64" has 37 characters, so
  // (37 + 1) * 2 = 76 are needed.
  DWORD needed = DWORD((directory.size() + 1) * sizeof(char16_t));
  *pcbNeeded = needed;
  if (cbBuf < needed || !pDriverDirectory) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // Created when the path is really handed out, so a caller can copy its files there at once.
  if (server.empty()) MakeDirectories(directory);
  memcpy(pDriverDirectory, directory.c_str(), needed);
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Printer data.

namespace {

// Reads printer data for one of the three Get calls. `subKey` is "" for the PrinterDriverData key.
DWORD GetData(SpoolerCall call, HANDLE hPrinter, const U16& subKey, LPCWSTR valueName, LPDWORD pType, LPBYTE pData,
              DWORD nSize, LPDWORD pcbNeeded, bool ansi) {
  State& s = S();
  // A partial copy: server, name and, for another server's printer, the data. It lets the registry
  // be read and a monitor be asked without holding the lock.
  Printer snapshot;
  U16 printer;
  tarvole_posix::RoutedPrinterData route;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    auto h = FindHandle(s, hPrinter);
    printer = HandlePrinterName(h);
    if (DWORD error = Enter(s, call, printer)) return error;
    if (DWORD error = PrinterOf(h, false)) return error;
    if (!pcbNeeded) return RPC_X_NULL_REF_POINTER;
    if (!CanRead(*h)) return ERROR_ACCESS_DENIED;
    snapshot.server = h->printer->server;
    snapshot.name = h->printer->name;
    // A local printer's values are in the registry, so the map is copied just for the others.
    if (!snapshot.IsLocal()) snapshot.remoteData = h->printer->remoteData;
    // Where a value it does not hold goes: the language monitor of the printer's driver.
    const Printer& p = *h->printer;
    // Printers of other servers get no driver here, so their missing values are not passed on to a
    // monitor.
    const Driver* d = p.IsLocal() ? FindDriver(s, U16(), kDefaultEnvironment, Text(p.driver)) : nullptr;
    // The route is filled in when driver, monitor, port and value name are all there and the key
    // is PrinterDriverData. An empty languageMonitor later means that there is no route.
    if (d && d->monitorName && !d->monitorName->empty() && p.port && !p.port->empty() &&
        (subKey.empty() || Fold(subKey) == u"PRINTERDRIVERDATA") && valueName) {
      route.printer = p.FullName();
      // A printer with several ports uses the first: "LPT1:,LPT2:" gives "LPT1:". Without a comma
      // the whole text is taken.
      route.port = p.port->substr(0, p.port->find(u','));
      route.languageMonitor = *d->monitorName;
      route.valueName = valueName;
      // Without a buffer the size counts as 0, whatever the caller passed.
      route.size = pData ? nSize : 0;
    }
  }
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  DWORD rc = ReadData(snapshot, subKey, valueName, &type, &data);
  // A missing value goes to the monitor, unless this call already comes from inside such a monitor
  // call; then it is reported as missing instead of being routed again.
  if (rc == ERROR_FILE_NOT_FOUND && !route.languageMonitor.empty() && !tarvole_posix::InsideSpoolerMonitorCall())
    return tarvole_posix::RoutePrinterData(route, pType, pData, pcbNeeded);
  if (rc == ERROR_SUCCESS && ansi && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
    // The ANSI call hands strings back in the ANSI code page.
    std::vector<BYTE> converted;
    int units = int(data.size() / sizeof(WCHAR));
    if (units > 0) {
      std::vector<WCHAR> wide(units);
      memcpy(wide.data(), data.data(), size_t(units) * sizeof(WCHAR));
      // The first conversion asks for the size and the second fills the buffer. The unit count is
      // passed explicitly, so terminators inside the value, as in REG_MULTI_SZ, are converted
      // along with the rest.
      int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
      converted.resize(size_t(std::max(bytes, 0)));
      if (bytes > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), units, reinterpret_cast<LPSTR>(converted.data()), bytes, nullptr,
                            nullptr);
    }
    data = std::move(converted);
  }
  // The lock is needed again because the growth records are read and may be changed.
  std::lock_guard<std::mutex> hold(s.lock);
  return AnswerData(s, call, printer, rc, type, data, pType, pData, nSize, pcbNeeded);
}

// Writes under the lock, so that a printer deleted meanwhile leaves no key behind.
DWORD SetData(SpoolerCall call, HANDLE hPrinter, const U16& subKey, LPCWSTR valueName, DWORD type, const BYTE* data,
              DWORD cbData) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  U16 path;
  {
    auto h = FindHandle(s, hPrinter);
    if (DWORD error = Enter(s, call, HandlePrinterName(h))) return error;
    if (DWORD error = PrinterOf(h, false)) return error;
    if (!CanAdminister(*h)) return ERROR_ACCESS_DENIED;
    // A null pointer is fine as long as no bytes are announced.
    if (!data && cbData) return ERROR_INVALID_PARAMETER;
    Printer& p = *h->printer;
    if (!p.IsLocal()) {
      // Indexing the two maps creates the key and the value when they are missing and finds them
      // otherwise, so one path serves both adding and replacing.
      DataValue& v = p.remoteData[RemoteKey(subKey)][Fold(valueName ? U16(valueName) : U16())];
      v.name = valueName ? U16(valueName) : U16();
      v.type = type;
      v.bytes.assign(data, data + cbData);
      return ERROR_SUCCESS;
    }
    path = PrinterDataPath(p, subKey);
  }
  HKEY key = nullptr;
  // Creates the key if it is not there, so that a value can be set under a key name not used
  // before.
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
  rc = RegSetValueExW(key, valueName, 0, type, data, cbData);
  RegCloseKey(key);
  return DWORD(rc);
}

bool ValidKeyName(LPCWSTR pKeyName) { return pKeyName && *pKeyName; }

}  // namespace

DWORD WINAPI GetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
  return GetData(SpoolerCall::GetPrinterData, hPrinter, U16(), pValueName, pType, pData, nSize, pcbNeeded, false);
}

DWORD WINAPI GetPrinterDataA(HANDLE hPrinter, LPSTR pValueName, LPDWORD pType, LPBYTE pData, DWORD nSize,
                             LPDWORD pcbNeeded) {
  std::vector<WCHAR> name;
  if (pValueName) {
    int units = MultiByteToWideChar(CP_ACP, 0, pValueName, -1, nullptr, 0);
    // At least one zeroed unit is reserved, so a name that cannot be converted becomes empty and
    // still has its terminator.
    name.resize(size_t(std::max(units, 1)));
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, pValueName, -1, name.data(), units);
  }
  // A null name stays null, which GetData distinguishes from an empty one when it sets up the
  // route.
  return GetData(SpoolerCall::GetPrinterDataA, hPrinter, U16(), pValueName ? name.data() : nullptr, pType, pData, nSize,
                 pcbNeeded, true);
}

DWORD WINAPI GetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                               DWORD nSize, LPDWORD pcbNeeded) {
  // A call with a bad key name is still counted, and an injected failure goes before
  // ERROR_INVALID_PARAMETER.
  if (!ValidKeyName(pKeyName)) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (DWORD error = Enter(s, SpoolerCall::GetPrinterDataEx, HandlePrinterName(FindHandle(s, hPrinter)))) return error;
    return ERROR_INVALID_PARAMETER;
  }
  return GetData(SpoolerCall::GetPrinterDataEx, hPrinter, pKeyName, pValueName, pType, pData, nSize, pcbNeeded, false);
}

DWORD WINAPI SetPrinterDataW(HANDLE hPrinter, LPWSTR pValueName, DWORD Type, LPBYTE pData, DWORD cbData) {
  return SetData(SpoolerCall::SetPrinterData, hPrinter, U16(), pValueName, Type, pData, cbData);
}

DWORD WINAPI SetPrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                               DWORD cbData) {
  // The same order as in GetPrinterDataExW: counting and injected failures first, then the
  // complaint about the key name.
  if (!ValidKeyName(pKeyName)) {
    State& s = S();
    std::lock_guard<std::mutex> hold(s.lock);
    if (DWORD error = Enter(s, SpoolerCall::SetPrinterDataEx, HandlePrinterName(FindHandle(s, hPrinter)))) return error;
    return ERROR_INVALID_PARAMETER;
  }
  return SetData(SpoolerCall::SetPrinterDataEx, hPrinter, pKeyName, pValueName, Type, pData, cbData);
}

namespace {

// Serves both delete calls, so they share one counter and one set of injected failures.
DWORD DeleteData(HANDLE hPrinter, const U16& subKey, LPCWSTR valueName) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  U16 path;
  {
    auto h = FindHandle(s, hPrinter);
    if (DWORD error = Enter(s, SpoolerCall::DeletePrinterData, HandlePrinterName(h))) return error;
    if (DWORD error = PrinterOf(h, false)) return error;
    if (!CanAdminister(*h)) return ERROR_ACCESS_DENIED;
    Printer& p = *h->printer;
    if (!p.IsLocal()) {
      auto key = p.remoteData.find(RemoteKey(subKey));
      if (key == p.remoteData.end()) return ERROR_FILE_NOT_FOUND;
      // erase answers the number of values removed, 0 or 1, which tells whether the name existed.
      return key->second.erase(Fold(valueName ? U16(valueName) : U16())) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    path = PrinterDataPath(p, subKey);
  }
  HKEY key = nullptr;
  // Opens but does not create, so that deleting a value from a key that does not exist leaves no
  // empty key behind.
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
  rc = RegDeleteValueW(key, valueName);
  RegCloseKey(key);
  return DWORD(rc);
}

}  // namespace

DWORD WINAPI DeletePrinterDataW(HANDLE hPrinter, LPWSTR pValueName) { return DeleteData(hPrinter, U16(), pValueName); }

DWORD WINAPI DeletePrinterDataExW(HANDLE hPrinter, LPCWSTR pKeyName, LPCWSTR pValueName) {
  // Returns before DeleteData, so this refusal is not counted.
  if (!ValidKeyName(pKeyName)) return ERROR_INVALID_PARAMETER;
  return DeleteData(hPrinter, pKeyName, pValueName);
}

// ---------------------------------------------------------------------------------------------
// Jobs.

DWORD WINAPI StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::StartDocPrinter, HandlePrinterName(h))) return Fail(error), 0;
  if (DWORD error = PrinterOf(h, false)) return Fail(error), 0;
  if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL), 0;
  // DOC_INFO_2W starts with the same three fields, so both levels can be read through the shorter
  // structure.
  const DOC_INFO_1W* info = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  if (!info) return Fail(ERROR_INVALID_PARAMETER), 0;
  if (!(h->access & PRINTER_ACCESS_USE)) return Fail(ERROR_ACCESS_DENIED), 0;
  // One document at a time per handle; EndDocPrinter, AbortPrinter or a failed search for its job
  // in EndSpooling frees it again.
  if (h->docJob) return Fail(ERROR_INVALID_PRINTER_STATE), 0;
  // Printing to a file is a feature of the local port monitor, which the stand-in does not have.
  if (info->pOutputFile) return Fail(ERROR_NOT_SUPPORTED), 0;
  auto job = NewJob(s, *h->printer, FromWide(info->pDocName), FromWide(info->pDatatype));
  h->docJob = job->id;
  return job->id;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  auto job = h->docJob ? FindJob(*h->printer, h->docJob) : nullptr;
  if (!job) return Fail(ERROR_SPL_NO_STARTDOC);
  // Pages are counted as they begin, so one that is never ended still counts.
  ++job->totalPages;
  return TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  // Ending a page changes nothing; the call just checks that a document is open and its job still
  // queued.
  if (!h->docJob || !FindJob(*h->printer, h->docJob)) return Fail(ERROR_SPL_NO_STARTDOC);
  return TRUE;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::WritePrinter, HandlePrinterName(h))) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcWritten || (!pBuf && cbBuf)) return Fail(ERROR_INVALID_PARAMETER);
  *pcWritten = 0;
  // The job can be gone although docJob is set, when SetJobW has removed it through another
  // handle.
  auto job = h->docJob ? FindJob(*h->printer, h->docJob) : nullptr;
  if (!job) return Fail(ERROR_SPL_NO_STARTDOC);
  if (job->status & JOB_STATUS_DELETING) return Fail(ERROR_PRINT_CANCELLED);
  // The data is taken whole, so after success the count written equals the count asked for.
  job->data.append(static_cast<const char*>(pBuf), cbBuf);
  *pcWritten = cbBuf;
  return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::EndDocPrinter, HandlePrinterName(h))) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  // Tests the handle's mark and not the job, so a document whose job has been removed can still be
  // ended without an error.
  if (!h->docJob) return Fail(ERROR_SPL_NO_STARTDOC);
  // The finished job waits in the queue; no port monitor takes it from there in this stand-in.
  EndSpooling(s, *h->printer, *h, false);
  return TRUE;
}

BOOL WINAPI AbortPrinter(HANDLE hPrinter) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!h->docJob) return Fail(ERROR_SPL_NO_STARTDOC);
  // The last argument makes EndSpooling remove the job, whatever its status.
  EndSpooling(s, *h->printer, *h, true);
  return TRUE;
}

BOOL WINAPI AddJobW(HANDLE hPrinter, DWORD Level, LPBYTE pData, DWORD cbBuf, LPDWORD pcbNeeded) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  U16 printer = HandlePrinterName(h);
  if (DWORD error = Enter(s, SpoolerCall::AddJob, printer)) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcbNeeded) return Fail(RPC_X_NULL_REF_POINTER);
  if (Level != 1) return Fail(ERROR_INVALID_LEVEL);
  if (!(h->access & PRINTER_ACCESS_USE)) return Fail(ERROR_ACCESS_DENIED);
  if (!h->printer->IsLocal()) return Fail(ERROR_INVALID_PARAMETER);
  // The file's name is known before the job exists; its number is the next job id.
  U16 directory = U16(kSpoolRoot) + u"\\PRINTERS";
  // Padded to five digits: job 2 gets "00002.SPL", and longer numbers keep all their digits.
  std::string digits = std::to_string(s.nextJob);
  while (digits.size() < 5) digits.insert(digits.begin(), '0');
  U16 path = directory + u"\\" + U16(digits.begin(), digits.end()) + u".SPL";
  ADDJOB_INFO_1W scratch{};
  Packer counter;
  counter.String(path);
  DWORD needed = DWORD(sizeof(ADDJOB_INFO_1W) + counter.Needed());
  *pcbNeeded = needed;
  // Checked before the file and the job are created, so a call that just asks for the size leaves
  // no trace and uses up no job id.
  if (cbBuf < needed || !pData) return Fail(ERROR_INSUFFICIENT_BUFFER);
  (void)scratch;
  MakeDirectories(directory);
  // Makes an empty file for the caller to fill; ScheduleJob reads it when the caller is done.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The last error is left as CreateFileW set it.
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  CloseHandle(file);
  auto job = NewJob(s, *h->printer, Str(u"Local Downlevel Document"), std::nullopt);
  job->spoolFile = path;
  ADDJOB_INFO_1W* record = reinterpret_cast<ADDJOB_INFO_1W*>(pData);
  // The same arithmetic as in PackRecords: the path goes to the end of the buffer, rounded down to
  // an 8-byte boundary.
  Packer writer(pData, (size_t(cbBuf) - counter.Needed()) & ~size_t(7));
  record->Path = writer.String(path);
  record->JobId = job->id;
  return TRUE;
}

BOOL WINAPI ScheduleJob(HANDLE hPrinter, DWORD JobId) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::ScheduleJob, HandlePrinterName(h))) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  auto job = FindJob(*h->printer, JobId);
  // Accepts jobs made by AddJobW, which alone have a spool file, and each just once, since
  // spooling is cleared below.
  if (!job || job->spoolFile.empty() || !job->spooling) return Fail(ERROR_INVALID_PARAMETER);
  // On failure the job stays in the spooling state, so the call can be repeated.
  if (!ReadWholeFile(job->spoolFile, &job->data)) return Fail(ERROR_SPOOL_FILE_NOT_FOUND);
  job->spooling = false;
  job->status &= ~JOB_STATUS_SPOOLING;
  // A deletion requested while the file was being written takes effect now.
  if (job->status & JOB_STATUS_DELETING) RemoveJob(s, *h->printer, JobId);
  return TRUE;
}

BOOL WINAPI GetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD cbBuf, LPDWORD pcbNeeded) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  U16 printer = HandlePrinterName(h);
  if (DWORD error = Enter(s, SpoolerCall::GetJob, printer)) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcbNeeded) return Fail(RPC_X_NULL_REF_POINTER);
  if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!CanRead(*h)) return Fail(ERROR_ACCESS_DENIED);
  const Printer& p = *h->printer;
  auto job = FindJob(p, JobId);
  if (!job) return Fail(ERROR_INVALID_PARAMETER);
  if (Level == 1)
    return PackRecords(
        s, SpoolerCall::GetJob, printer, 1, sizeof(JOB_INFO_1W), pJob, cbBuf, pcbNeeded,
        [&](size_t, BYTE* record, Packer& k) { FillJob1(p, *job, reinterpret_cast<JOB_INFO_1W*>(record), k); });
  return PackRecords(
      s, SpoolerCall::GetJob, printer, 1, sizeof(JOB_INFO_2W), pJob, cbBuf, pcbNeeded,
      [&](size_t, BYTE* record, Packer& k) { FillJob2(p, *job, reinterpret_cast<JOB_INFO_2W*>(record), k); });
}

BOOL WINAPI SetJobW(HANDLE hPrinter, DWORD JobId, DWORD Level, LPBYTE pJob, DWORD Command) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  if (DWORD error = Enter(s, SpoolerCall::SetJob, HandlePrinterName(h))) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  Printer& p = *h->printer;
  auto job = FindJob(p, JobId);
  if (!job) return Fail(ERROR_INVALID_PARAMETER);
  if (Level != 0 && Level != 1) return Fail(ERROR_INVALID_LEVEL);
  if (Level == 1 && !pJob) return Fail(ERROR_INVALID_PARAMETER);
  // Tested before level 1 is applied, so a bad command does not leave half of the call carried
  // out.
  if (Command > JOB_CONTROL_RELEASE) return Fail(ERROR_INVALID_PARAMETER);
  if (Level == 1) {
    const JOB_INFO_1W* info = reinterpret_cast<const JOB_INFO_1W*>(pJob);
    if (info->Priority > MAX_PRIORITY) return Fail(ERROR_INVALID_PRIORITY);
    // The owner's and the spooler's parts (names, machine, pages, submission time) stay.
    job->status = (info->Status & ~kSpoolerJobBits) | (job->status & kSpoolerJobBits);
    // NULL clears the status text, while a NULL document or data type below keeps the old one.
    job->statusText = FromWide(info->pStatus);
    if (info->pDocument) job->document = FromWide(info->pDocument);
    if (info->pDatatype) job->datatype = FromWide(info->pDatatype);
    if (info->Priority) job->priority = info->Priority;
    ++job->statusWrites;
  }
  if (Command == 0) return TRUE;
  // Recorded before it is carried out, so that even a command that removes the job is found in its
  // record.
  job->commands.push_back(Command);
  switch (Command) {
    case JOB_CONTROL_PAUSE:
      job->status |= JOB_STATUS_PAUSED;
      break;
    case JOB_CONTROL_RESUME:
      job->status &= ~JOB_STATUS_PAUSED;
      break;
    case JOB_CONTROL_CANCEL:
    case JOB_CONTROL_DELETE:
      DeleteJob(s, p, *job);
      break;
    case JOB_CONTROL_RESTART:
      job->status |= JOB_STATUS_RESTART;
      // Printing starts over, so the pages done go back to 0; the total stays.
      job->pagesPrinted = 0;
      break;
    case JOB_CONTROL_SENT_TO_PRINTER:
    case JOB_CONTROL_LAST_PAGE_EJECTED:
      // The port monitor is done with the job: it leaves, unless the queue keeps printed jobs.
      if (p.attributes & PRINTER_ATTRIBUTE_KEEPPRINTEDJOBS) {
        job->status |= JOB_STATUS_PRINTED;
      } else {
        // Removes the job directly, without the detour through DeleteJob that would only mark one
        // still spooling.
        RemoveJob(s, p, JobId);
      }
      break;
    case JOB_CONTROL_RETAIN:
      job->status |= JOB_STATUS_RETAINED;
      break;
    case JOB_CONTROL_RELEASE:
      job->status &= ~JOB_STATUS_RETAINED;
      break;
  }
  return TRUE;
}

BOOL WINAPI EnumJobsW(HANDLE hPrinter, DWORD FirstJob, DWORD NoJobs, DWORD Level, LPBYTE pJob, DWORD cbBuf,
                      LPDWORD pcbNeeded, LPDWORD pcReturned) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto h = FindHandle(s, hPrinter);
  U16 printer = HandlePrinterName(h);
  if (DWORD error = Enter(s, SpoolerCall::EnumJobs, printer)) return Fail(error);
  if (DWORD error = PrinterOf(h, false)) return Fail(error);
  if (!pcbNeeded || !pcReturned) return Fail(RPC_X_NULL_REF_POINTER);
  *pcReturned = 0;
  if (Level != 1 && Level != 2) return Fail(ERROR_INVALID_LEVEL);
  if (!CanRead(*h)) return Fail(ERROR_ACCESS_DENIED);
  const Printer& p = *h->printer;
  std::vector<std::shared_ptr<Job>> jobs;
  // FirstJob counts from 0: with four jobs, FirstJob 1 and NoJobs 2 give the second and third. A
  // start beyond the end gives an empty list and success.
  for (size_t i = FirstJob; i < p.jobs.size() && jobs.size() < NoJobs; ++i) jobs.push_back(p.jobs[i]);
  size_t size = Level == 1 ? sizeof(JOB_INFO_1W) : sizeof(JOB_INFO_2W);
  if (!PackRecords(s, SpoolerCall::EnumJobs, printer, jobs.size(), size, pJob, cbBuf, pcbNeeded,
                   [&](size_t i, BYTE* record, Packer& k) {
                     if (Level == 1)
                       FillJob1(p, *jobs[i], reinterpret_cast<JOB_INFO_1W*>(record), k);
                     else
                       FillJob2(p, *jobs[i], reinterpret_cast<JOB_INFO_2W*>(record), k);
                   }))
    return FALSE;
  *pcReturned = DWORD(jobs.size());
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Test controls.

namespace tarvole_testing {

void ResetSpooler() {
  State& s = S();
  std::vector<U16> localNames;
  std::vector<AfterAction> actions;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // The actions move into a local that is destroyed when the function returns, after the lock is
    // released; what they hold may call the spooler as it goes.
    actions.swap(s.afterActions);
    for (const auto& p : s.printers) {
      // The objects may still be held by a call on another thread, so they are marked as well as
      // dropped.
      p->deleted = true;
      for (const auto& j : p->jobs)
        if (!j->spoolFile.empty()) DeleteFileW(j->spoolFile.c_str());
      if (p->IsLocal()) localNames.push_back(p->name);
    }
    s.printers.clear();
    s.drivers.clear();
    s.handles.clear();
    s.failures.clear();
    s.growths.clear();
    s.counts.clear();
    s.goneJobs.clear();
  }
  tarvole_posix::CloseSpoolerPorts(U16());
  // The registry is cleaned from the names collected under the lock, once the printers themselves
  // are gone.
  for (const auto& name : localNames) DeletePrinterKey(name);
}

void FailSpoolerCall(SpoolerCall call, LPCWSTR printer, DWORD error, DWORD times, DWORD after) {
  // An entry with 0 times must not get into the list: Enter counts down before it compares, and 0
  // would wrap round to a huge number.
  if (times == 0) return;
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // No printer is stored as the empty name, which matches the calls for every printer. The error
  // comes after `after` further matching calls have passed.
  s.failures.push_back({call, Fold(printer ? U16(printer) : U16()), error, times, after});
}

void GrowSpoolerAnswer(SpoolerCall call, LPCWSTR printer, DWORD extraBytes) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // Starts inactive, so the first size answered is still the true one.
  s.growths.push_back({call, Fold(printer ? U16(printer) : U16()), extraBytes, false});
}

void AfterSpoolerCall(SpoolerCall call, LPCWSTR printer, std::function<void()> action) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.afterActions.push_back({call, Fold(printer ? U16(printer) : U16()), std::move(action)});
}

void ClearSpoolerFailures() {
  State& s = S();
  // Dropped outside the lock: what an action holds may call the spooler as it goes.
  std::vector<AfterAction> actions;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.failures.clear();
    s.growths.clear();
    // Swapped into the local declared before the block, so the actions are destroyed after the
    // lock has been released.
    actions.swap(s.afterActions);
  }
}

DWORD SpoolerCallCount(SpoolerCall call, LPCWSTR printer) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  U16 folded = Fold(printer ? U16(printer) : U16());
  DWORD total = 0;
  // No printer adds up the counts over all names; with one, its folded name must match the name
  // the call was counted under.
  for (const auto& [key, count] : s.counts)
    if (key.first == int(call) && (folded.empty() || key.second == folded)) total += count;
  return total;
}

void ResetSpoolerCallCounts() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  s.counts.clear();
}

size_t OpenPrinterHandleCount() {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  // Includes print-server handles and handles to deleted printers, since both stay until they are
  // closed.
  return s.handles.size();
}

bool GetSpoolerPrinter(LPCWSTR printer, SpoolerPrinterState* state) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  auto p = printer ? FindPrinter(s, printer) : nullptr;
  if (!p || !state) return false;
  state->name = p->FullName();
  // The status without the paused bit, which is reported separately, unlike in the answer of
  // GetPrinterW.
  state->status = p->status;
  state->paused = p->paused;
  state->comment = Text(p->comment);
  state->attributes = p->attributes;
  state->jobCount = DWORD(p->jobs.size());
  state->purges = p->purges;
  state->statusHistory = p->statusHistory;
  state->comments = p->comments;
  return true;
}

bool GetSpoolerJob(LPCWSTR printer, DWORD jobId, SpoolerJobState* state) {
  State& s = S();
  std::lock_guard<std::mutex> hold(s.lock);
  if (!printer || !state) return false;
  std::shared_ptr<Job> job;
  bool gone = false;
  U16 name;
  // The queue is searched first. The printer may be deleted or renamed by now, in which case the
  // search goes on with the name that was asked for.
  if (auto p = FindPrinter(s, printer)) {
    job = FindJob(*p, jobId);
    name = p->FullName();
  }
  if (!job) {
    U16 folded = Fold(printer);
    for (const auto& g : s.goneJobs) {
      // Jobs that are gone are filed under the printer's full name at their removal, so both the
      // name asked for and the present full name are tried. A lookup by share name thus works as
      // long as the printer exists.
      if (g.job->id != jobId || (g.printer != folded && g.printer != Fold(name))) continue;
      job = g.job;
      gone = true;
      if (name.empty()) name = printer;
    }
  }
  if (!job) return false;
  state->jobId = job->id;
  state->printer = name;
  state->document = Text(job->document);
  state->status = job->status;
  // Lets a test tell a status text that was cleared with NULL from one set to an empty string,
  // which the next field shows alike.
  state->hasStatusText = job->statusText.has_value();
  state->statusText = Text(job->statusText);
  state->data = job->data;
  state->totalPages = job->totalPages;
  state->commands = job->commands;
  state->statusWrites = job->statusWrites;
  state->gone = gone;
  return true;
}

}  // namespace tarvole_testing
