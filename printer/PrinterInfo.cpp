/*
 * Collects what the spooler, the printer's data and its driver say about a printer, and derives
 * server, registry and module names from it. Load serves a record from the calling thread's cache,
 * and Read does the spooler work for new or expired records. Within Read the order matters:
 * ReadSession overrides names that ReadPrinter has just set, and SetModuleNames needs the model
 * code cut from the data file name that ReadDriver found. Driver facts are read until they succeed
 * once, printer facts again at each Read. Cached records belong to one thread, so they are used
 * without a lock.
 */
#include "printer/PrinterInfo.h"

#include <cstring>

#include "printer/PrinterEventLog.h"

// The empty braces make this a definition; without an initializer, an explicit specialization of a
// static member is only a declaration. Constructing the slot allocates its thread-local index.
template <>
ThreadLocalSingleton<PrinterInfoCache>::Slot ThreadLocalSingleton<PrinterInfoCache>::s_slot{};

namespace {

// A size that keeps growing between the two calls of the size protocol (a printer being changed
// at that moment) is asked again a few times, then given up.
const int kSizeRetries = 5;

// Room for 260 UTF-16 units of two bytes each.
const DWORD kSessionNameBytes = 520;

// Aligned storage for the records the spooler lays out with pointers into the same buffer.
class SpoolerBuffer {
 public:
  BYTE* Data() { return reinterpret_cast<BYTE*>(m_words.data()); }
  DWORD Size() const { return static_cast<DWORD>(m_words.size() * sizeof(ULONGLONG)); }
  // Rounds up to whole 8-byte words and zeroes them: 13 bytes become (13 + 7) / 8 = 2 words, so
  // Size() then answers 16, not 13.
  void Resize(DWORD bytes) { m_words.assign((bytes + sizeof(ULONGLONG) - 1) / sizeof(ULONGLONG), 0); }

 private:
  std::vector<ULONGLONG> m_words;
};

// Runs a variable-size query of the spooler (the call asked first for the size, then for the
// data); `call(buffer, size, &needed)` answers a BOOL.
template <class Call>
bool QueryVariable(SpoolerBuffer& buffer, Call call) {
  DWORD needed = 0;
  if (call(nullptr, 0, &needed)) return false;  // nothing to read
  for (int attempt = 0; attempt < kSizeRetries; ++attempt) {
    // Checks the failure of the preceding call, be it the size query or the last data attempt.
    // Nothing may run between that call and this test, because it could change the thread's last
    // error.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
    buffer.Resize(needed);
    // On failure, needed holds the newly required size and the next pass resizes to it. After
    // kSizeRetries failed data calls the query is given up.
    if (call(buffer.Data(), buffer.Size(), &needed)) return true;
  }
  return false;
}

OString Text(LPCWSTR text) { return text ? OString(text) : OString(); }

// The text in a block of UTF-16 units that may lack its terminator.
OString BoundedText(const BYTE* bytes, DWORD count) {
  // An odd trailing byte is dropped: 7 bytes give 3 units. The copy gets one unit more, so it is
  // terminated even if the source is not.
  const DWORD units = count / sizeof(WCHAR);
  WCHAR* copy = new WCHAR[units + 1];
  if (units) std::memcpy(copy, bytes, units * sizeof(WCHAR));
  copy[units] = 0;
  DWORD length = 0;
  while (length < units && copy[length] != 0) ++length;
  OString text;
  text.Assign(copy, length);
  delete[] copy;
  return text;
}

// The text after the last '\', or all of it.
OString FilePart(const OString& path) {
  const WCHAR* p = path.GetWide();
  if (p == nullptr) return OString();
  int last = -1;
  for (int i = 0; p[i]; ++i)
    if (p[i] == '\\') last = i;
  // For "C:\a\b.dll" the last '\' is at index 4, so Mid(5) gives "b.dll"; DirectoryPart takes
  // Left(4), "C:\a", from the same path.
  return last < 0 ? path : path.Mid(last + 1);
}

// The text before the last '\'; empty without one.
OString DirectoryPart(const OString& path) {
  const WCHAR* p = path.GetWide();
  if (p == nullptr) return OString();
  int last = -1;
  for (int i = 0; p[i]; ++i)
    if (p[i] == '\\') last = i;
  return last < 0 ? OString() : path.Left(last);
}

// A handle returned from here belongs to the caller, who must pass it to ClosePrinter. Null means
// that it was not opened.
HANDLE OpenPrinterFor(const OString& name, DWORD access) {
  // An empty name would open the print server instead of a printer.
  if (name.IsEmpty()) return nullptr;
  PRINTER_DEFAULTSW defaults;
  defaults.pDatatype = nullptr;
  defaults.pDevMode = nullptr;
  defaults.DesiredAccess = access;
  HANDLE printer = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(name.GetWide()), &printer, &defaults)) return nullptr;
  return printer;
}

// Reads a printer-data value of exactly `size` bytes.
bool ReadExactData(HANDLE printer, LPCWSTR name, void* data, DWORD size) {
  DWORD type = 0, needed = 0;
  BYTE block[16] = {};
  // Values larger than the 16-byte local block are refused up front. The caller's data is written
  // only after the size has matched, so it keeps its old content on failure.
  if (size > sizeof block) return false;
  const DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, block, size, &needed);
  if (rc != ERROR_SUCCESS || needed != size) return false;
  std::memcpy(data, block, size);
  return true;
}

// A REG_SZ printer-data value of at most `limit` bytes, terminated even when stored without one.
bool ReadDataText(HANDLE printer, LPCWSTR name, DWORD limit, OString& text) {
  std::vector<BYTE> block(limit, 0);
  DWORD type = 0, needed = 0;
  const DWORD rc = GetPrinterDataW(printer, const_cast<LPWSTR>(name), &type, block.data(), limit, &needed);
  // A value longer than limit makes the call fail with ERROR_MORE_DATA, so it is not cut short;
  // text is then left as it was.
  if (rc != ERROR_SUCCESS) return false;
  text = BoundedText(block.data(), needed < limit ? needed : limit);
  return true;
}

bool IsPathSeparator(WCHAR c) { return c == '\\' || c == '/'; }

}  // namespace

// The path as "X:\a\b" (drive letter upper case, one '\' between parts, none at the end), or
// false when it is not an absolute local path of plain parts.
bool NormalizeLocalPath(const OString& path, OString& normalized) {
  const WCHAR* p = path.GetWide();
  const int length = path.GetLength();
  if (p == nullptr || length < 3) return false;
  const WCHAR drive = p[0];
  if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || p[1] != ':' || !IsPathSeparator(p[2]))
    return false;
  // Clearing bit 0x20 turns a lower-case ASCII letter into upper case: 'c' is 0x63 and becomes
  // 0x43, 'C'. The test above has ensured that it is a letter.
  WCHAR root[4] = {static_cast<WCHAR>(drive & ~0x20), ':', 0, 0};
  // From here on normalized is overwritten, so after a false answer it may hold only the first
  // parts of the path and must not be used.
  normalized = root;
  int i = 3;
  while (i < length) {
    while (i < length && IsPathSeparator(p[i])) ++i;
    if (i >= length) break;
    const int start = i;
    bool onlyDotsAndBlanks = true;
    for (; i < length && !IsPathSeparator(p[i]); ++i) {
      const WCHAR c = p[i];
      if (c < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|') return false;
      if (c != '.' && c != ' ') onlyDotsAndBlanks = false;
    }
    // ".", ".." and the like would climb out of the directory being checked.
    if (onlyDotsAndBlanks) return false;
    // Each part brings its own leading '\', so runs of separators collapse and none remains at the
    // end: "c:/a//b\" becomes "C:\a\b", and "C:\" becomes just "C:".
    normalized += TEXT("\\");
    normalized += path.Mid(start, i - start);
  }
  return true;
}

namespace {

// Expects path to be normalized already; only directory is normalized here, and one that cannot be
// makes the answer false.
bool IsAtOrBelow(const OString& path, const OString& directory) {
  OString base;
  if (!NormalizeLocalPath(directory, base)) return false;
  const int n = base.GetLength();
  if (path.GetLength() < n || path.Left(n).CompareNoCase(base) != 0) return false;
  // A matching prefix must end at a part boundary. With base "C:\a", n is 4: "C:\a\x" has '\' at
  // index 4 and passes, while "C:\ab" has 'b' there and does not.
  return path.GetLength() == n || path.GetWide()[n] == '\\';
}

OString PrinterDriverDirectory() {
  SpoolerBuffer buffer;
  if (!QueryVariable(buffer, [](BYTE* data, DWORD size, DWORD* needed) {
        return GetPrinterDriverDirectoryW(nullptr, nullptr, 1, data, size, needed);
      }))
    return OString();
  return BoundedText(buffer.Data(), buffer.Size());
}

OString SystemDriverStore() {
  WCHAR directory[MAX_PATH + 1] = {};
  const UINT length = GetSystemDirectoryW(directory, MAX_PATH);
  // On success the length excludes the terminator; for a buffer that is too small it is the size
  // required. Both zero and a value from MAX_PATH up therefore mean that directory holds no usable
  // path.
  if (length == 0 || length >= MAX_PATH) return OString();
  OString store(directory);
  store += TEXT("\\DriverStore");
  return store;
}

OString Decimal(DWORD value) {
  OString digits;
  digits.Format("%u", static_cast<unsigned>(value));
  return digits;
}

// Builds the language and code page key of a version string table: 0x0409 and 0x04B0 give
// "040904B0".
OString Hex8(WORD language, WORD codePage) {
  OString digits;
  digits.Format("%04X%04X", static_cast<unsigned>(language), static_cast<unsigned>(codePage));
  return digits;
}

}  // namespace

// ---- PrinterInfo ----

PrinterInfo::PrinterInfo()
    : Attributes(0),
      DriverVersion(0),
      DriverDate{0, 0},
      DriverVersionNumber(0),
      IsRemote(false),
      IsSessionPrinter(false),
      UsesDriverFiles(false),
      DriverRead(false),
      ReadTick(0) {}

PrinterInfo::PrinterInfo(const OString& printerName) : PrinterInfo() {
  PrinterName = printerName;
  Load();
}

void PrinterInfo::Load() {
  ReadTick = 0;
  DriverRead = false;
  IsRemote = false;
  DevMode.clear();
  PrinterInfoCache* cache = PrinterInfoCache::GetInstance();
  // Without a thread cache the record is still filled, but straight from the spooler at each Load.
  if (cache == nullptr) {
    Read();
    return;
  }
  if (PrinterInfo* cached = cache->Find(PrinterName)) {
    // A record read at tick 5000 is still served at 6000 and read again from 6001 on. If that read
    // fails, the record keeps its old values and old ReadTick, so the next Load tries again.
    if (GetTickCount64() > cached->ReadTick + kCacheLifetime) cached->Read();
    *this = *cached;
    return;
  }
  Read();
  // The cache gets a separate heap copy and owns it from here on, so later changes to this object
  // do not reach the cached one.
  cache->Store(new PrinterInfo(*this));
}

void PrinterInfo::Read() {
  HANDLE printer = OpenPrinterFor(PrinterName, PRINTER_ACCESS_USE);
  bool driverRead = false;
  if (printer != nullptr) {
    // Everything derived from the printer's names is derived from a fresh answer only: a failed
    // read keeps what the last good one gave, so a printer never turns remote (and its settings
    // never move to a mirror) because the spooler was briefly unable to answer.
    if (ReadPrinter(printer)) ReadSession(printer);
    if (!DriverRead) driverRead = ReadDriver(printer);
    ClosePrinter(printer);
  }
  // A driver that could not be read is asked again next time instead of being missing for the
  // life of the thread.
  if (!DriverRead && driverRead) {
    ModelCode.Release();
    OemCode.Release();
    if (!DataFile.IsEmpty()) {
      // The first three characters of the data file name are the model code and the next two the
      // OEM code: "ABC12.DLL" gives "abc" and "12".
      ModelCode = DataFile.Left(3);
      ModelCode.MakeLower();
      OemCode = DataFile.Mid(3, 2);
      OemCode.MakeLower();
    }
    // Must follow the model code, which goes into the package module names. It opens the printer
    // again by name, so the handle closed above is not needed.
    SetModuleNames();
    DriverRead = true;
  }
}

bool PrinterInfo::ReadPrinter(HANDLE printer) {
  SpoolerBuffer buffer;
  if (!QueryVariable(buffer, [printer](BYTE* data, DWORD size, DWORD* needed) {
        return GetPrinterW(printer, 2, data, size, needed);
      }))
    return false;
  const PRINTER_INFO_2W* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.Data());
  // Set only after a good answer, so a failed read does not extend the life of old data. The
  // strings below are copied because info points into the local buffer.
  ReadTick = GetTickCount64();
  ServerName = Text(info->pServerName);
  PrinterName = Text(info->pPrinterName);
  ShareName = Text(info->pShareName);
  PortName = Text(info->pPortName);
  DriverName = Text(info->pDriverName);
  Comment = Text(info->pComment);
  Location = Text(info->pLocation);
  SepFile = Text(info->pSepFile);
  PrintProcessor = Text(info->pPrintProcessor);
  Datatype = Text(info->pDatatype);
  Parameters = Text(info->pParameters);
  Attributes = info->Attributes;
  DevMode.clear();
  if (info->pDevMode != nullptr) {
    // The private driver data follows the public part directly: a dmSize of 220 with 1000 extra
    // bytes makes a copy of 1220 bytes.
    const DWORD size = static_cast<DWORD>(info->pDevMode->dmSize) + info->pDevMode->dmDriverExtra;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(info->pDevMode);
    // The spooler lays the DEVMODE out inside the same buffer; never read past its end.
    const BYTE* end = buffer.Data() + buffer.Size();
    if (size != 0 && bytes >= buffer.Data() && bytes + size <= end) DevMode.assign(bytes, bytes + size);
  }
  IsSessionPrinter = false;

  // Three cases, in this order: the spooler names a server; the port is a network path, from which
  // server and share are cut; or the printer is local and the computer's own name serves as the
  // server.
  if (!ServerName.IsEmpty()) {
    ServerName.TrimLeft(OString("\\"));
    IsRemote = true;
  } else if (PortName.GetLength() >= 2 && PortName.GetWide()[0] == '\\' && PortName.GetWide()[1] == '\\') {
    const OString rest = PortName.Mid(2);
    const WCHAR* r = rest.GetWide();
    int slash = -1;
    for (int i = 0; r && r[i]; ++i)
      if (r[i] == '\\') {
        slash = i;
        break;
      }
    if (slash < 0) {
      ServerName = rest;
      ShareName.Release();
    } else {
      // For port "\\srv\laser", rest is "srv\laser" and slash is 3, which gives server "srv" and
      // share "laser".
      ServerName = rest.Left(slash);
      ShareName = rest.Mid(slash + 1);
    }
    IsRemote = true;
  } else {
    WCHAR computer[16] = {};
    DWORD size = 16;
    if (GetComputerNameW(computer, &size)) ServerName = computer;
    IsRemote = false;
  }

  RegistryPrinterName = PrinterName;
  const WCHAR* name = PrinterName.GetWide();
  // Starts at 2 to pass over the two leading '\' of a network name: "\\srv\laser" finds the '\' at
  // index 5 and keeps "laser". A name without a later '\' is kept whole.
  for (int i = 2; name && i < PrinterName.GetLength(); ++i)
    if (name[i] == '\\') {
      RegistryPrinterName = PrinterName.Mid(i + 1);
      break;
    }
  return true;
}

void PrinterInfo::ReadSession(HANDLE printer) {
  // Relies on ReadPrinter having set IsRemote just before; printers already found remote keep the
  // names derived there.
  if (IsRemote) return;
  OSVERSIONINFOEXW version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version)) || version.dwPlatformId != VER_PLATFORM_WIN32_NT)
    return;
  SessionPrinterName session;
  // A printer whose data has no four-byte "TSSessionID" is not treated as a session printer, and
  // its names stay as ReadPrinter left them.
  if (!ReadExactData(printer, TEXT("TSSessionID"), &session.SessionId, sizeof(DWORD))) return;
  ReadDataText(printer, TEXT("ClientName"), kSessionNameBytes, session.ClientName);
  ReadDataText(printer, TEXT("PrinterName"), kSessionNameBytes, session.PrinterName);
  // Only on Windows version 5.0 are missing names cut out of the spooler's printer name.
  if ((session.ClientName.IsEmpty() || session.PrinterName.IsEmpty()) && version.dwMajorVersion == 5 &&
      version.dwMinorVersion == 0)
    SplitSessionPrinterName(session, printer);
  if (session.SessionId == 0xFFFFFFFFu) return;
  // The client replaces the local computer name that ReadPrinter put here, and the client-side
  // printer name replaces the registry name. PrinterName itself stays the spooler's name, which is
  // needed to open the printer.
  ServerName = session.ClientName;
  RegistryPrinterName = session.PrinterName;
  IsRemote = true;
  IsSessionPrinter = true;
}

bool PrinterInfo::ReadDriver(HANDLE printer) {
  SpoolerBuffer buffer;
  if (!QueryVariable(buffer, [printer](BYTE* data, DWORD size, DWORD* needed) {
        return GetPrinterDriverW(printer, nullptr, 6, data, size, needed);
      }))
    return false;
  // Members are assigned only after the query has succeeded, so a failed driver read leaves the
  // record's driver fields untouched.
  const DRIVER_INFO_6W* info = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.Data());
  const OString driverPath = Text(info->pDriverPath);
  DriverVersion = info->cVersion;
  Environment = Text(info->pEnvironment);
  DriverDirectory = DirectoryPart(driverPath);
  DriverFile = FilePart(driverPath);
  DataFile = FilePart(Text(info->pDataFile));
  ConfigFile = FilePart(Text(info->pConfigFile));
  HelpFile = FilePart(Text(info->pHelpFile));
  MonitorName = Text(info->pMonitorName);
  DefaultDataType = Text(info->pDefaultDataType);
  DriverDate = info->ftDriverDate;
  DriverVersionNumber = info->dwlDriverVersion;
  Manufacturer = Text(info->pszMfgName);
  HardwareId = Text(info->pszHardwareID);
  Provider = Text(info->pszProvider);
  DependentFiles.RemoveAll();
  // The list is a run of terminated strings closed by an empty one, such as "a.dll", "b.dll", "".
  // The pointer may be null when there are no files, and both loops also stop at the buffer's end.
  if (const WCHAR* files = info->pDependentFiles) {
    const WCHAR* end = reinterpret_cast<const WCHAR*>(buffer.Data() + buffer.Size());
    while (files < end && *files) {
      const WCHAR* next = files;
      while (next < end && *next) ++next;
      OString file;
      file.Assign(files, static_cast<size_t>(next - files));
      DependentFiles.Add(FilePart(file));
      files = next + 1;
    }
  }
  return true;
}

void PrinterInfo::SetModuleNames() {
  ConfigModuleName.Release();
  PrintModuleName.Release();
  DriverPackageLocation.Release();
  // The default for a printer without a "DriverPackage" value: module names and directory then
  // come from the driver's own files.
  UsesDriverFiles = true;
  OString location;
  if (!IsDriverPackageLocationInitialized(PrinterName, location)) return;
  // Printer data can be written by more parties than the driver directory: the modules of a
  // package are loaded into the spooler only from where the driver store keeps them.
  if (IsTrustedDriverPackageLocation(location)) {
    DriverPackageLocation = location;
  } else {
    OString text("Refused the driver package location \"");
    text += location;
    text += "\" of printer ";
    text += PrinterName;
    text += "; its modules are loaded from the driver directory";
    LogPrinterConfiguration(kLogWarnings, "PrinterInfo::SetModuleNames", text);
  }
  // Also reached after a refusal. DriverPackageLocation is then empty, so GetModuleDirectory falls
  // back to the driver directory while the module names are still the package ones.
  UsesDriverFiles = false;
  OString code = ModelCode;
  code.MakeUpper();
  // Model code "abc" gives "Tarvole_ConfigModule_ABC.dll".
  ConfigModuleName = OString("Tarvole_ConfigModule_") + code + ".dll";
  PrintModuleName = OString("Tarvole_PrintModule_") + code + ".dll";
}

OString PrinterInfo::GetModuleDirectory() const {
  if (UsesDriverFiles || DriverPackageLocation.IsEmpty()) return DriverDirectory;
  return DriverPackageLocation;
}

OString PrinterInfo::GetPrintModuleName() const { return UsesDriverFiles ? DriverFile : PrintModuleName; }

OString PrinterInfo::GetConfigModuleName() const { return UsesDriverFiles ? ConfigFile : ConfigModuleName; }

// ---- Free functions ----

void SplitSessionPrinterName(SessionPrinterName& session, HANDLE printer) {
  SpoolerBuffer buffer;
  if (!QueryVariable(buffer, [printer](BYTE* data, DWORD size, DWORD* needed) {
        return GetPrinterW(printer, 1, data, size, needed);
      }))
    return;
  const OString name = Text(reinterpret_cast<const PRINTER_INFO_1W*>(buffer.Data())->pName);
  const WCHAR* p = name.GetWide();
  int last = -1, secondLast = -1;
  // Searching from the end keeps any '/' inside the printer's own name: "Office/Laser/PC7/3" has
  // last at 16 and secondLast at 12, giving printer "Office/Laser" and client "PC7".
  for (int i = name.GetLength() - 1; p && i >= 0; --i)
    if (p[i] == '/') {
      if (last < 0) {
        last = i;
      } else {
        secondLast = i;
        break;
      }
    }
  // With fewer than two '/', or nothing before the second last, the name does not have the
  // expected form and session stays unchanged.
  if (secondLast <= 0 || last <= 0) return;
  session.PrinterName = name.Left(secondLast);
  session.ClientName = name.Mid(secondLast + 1, last - secondLast - 1);

  // The handle the caller holds may only use the printer: the names are written through one that
  // may change it, or not at all.
  HANDLE writer = OpenPrinterFor(name, PRINTER_ALL_ACCESS);
  if (writer == nullptr) {
    // Fetched before any text is built, since other calls may replace the last error. The names
    // already cut out stay in session even though they are not stored.
    const DWORD error = GetLastError();
    OString text("Not storing the session names of ");
    text += name;
    text += ": the printer cannot be opened for writing (error ";
    text += Decimal(error);
    text += ")";
    LogPrinterConfiguration(kLogDetailInfo, "SplitSessionPrinterName", text);
    return;
  }
  const struct {
    LPCWSTR valueName;
    const OString& value;
  } values[] = {{TEXT("PrinterName"), session.PrinterName}, {TEXT("ClientName"), session.ClientName}};
  for (const auto& entry : values) {
    // REG_SZ data is counted in bytes with its terminator: "PC7" takes (3 + 1) * 2 = 8.
    const DWORD bytes = static_cast<DWORD>((entry.value.GetLength() + 1) * sizeof(WCHAR));
    const DWORD rc = SetPrinterDataW(writer, const_cast<LPWSTR>(entry.valueName), REG_SZ,
                                     reinterpret_cast<LPBYTE>(const_cast<WCHAR*>(entry.value.GetWide())), bytes);
    // A failed write is logged and the loop goes on, so one value may be stored without the other.
    if (rc != ERROR_SUCCESS) {
      OString text("Could not store the session name ");
      text += entry.valueName;
      text += " of ";
      text += name;
      text += " (error ";
      text += Decimal(rc);
      text += ")";
      LogPrinterConfiguration(kLogDetailInfo, "SplitSessionPrinterName", text);
    }
  }
  ClosePrinter(writer);
}

INT32 IsV3PrintDispatcher(const OString& printerName) {
  HANDLE printer = OpenPrinterFor(printerName, PRINTER_ACCESS_USE);
  if (printer == nullptr) return -1;
  SpoolerBuffer buffer;
  const bool read = QueryVariable(buffer, [printer](BYTE* data, DWORD size, DWORD* needed) {
    return GetPrinterDriverW(printer, nullptr, 6, data, size, needed);
  });
  // Closed before the result is examined, so both outcomes release the handle; the driver record
  // lives on in buffer.
  ClosePrinter(printer);
  if (!read) return -1;
  const DRIVER_INFO_6W* info = reinterpret_cast<const DRIVER_INFO_6W*>(buffer.Data());
  if (info->pDriverPath == nullptr) return 0;
  return FindWideSubstring(info->pDriverPath, TEXT("Tarvole_V3_PrintDispatcher"), 0) >= 0 ? 1 : 0;
}

bool IsDriverPackageLocationInitialized(const OString& printerName, OString& location) {
  HANDLE printer = OpenPrinterFor(printerName, PRINTER_ACCESS_USE);
  if (printer == nullptr) return false;
  LPWSTR valueName = const_cast<LPWSTR>(TEXT("DriverPackage"));
  DWORD type = 0, needed = 0;
  bool found = false;
  // Asks for the size only. A missing value gives another error code and an empty one leaves
  // needed at 0; either way the loop is skipped and the answer is false.
  DWORD rc = GetPrinterDataW(printer, valueName, &type, nullptr, 0, &needed);
  // A value rewritten between the two calls is asked for again at its new size.
  for (int attempt = 0; attempt < kSizeRetries && (rc == ERROR_MORE_DATA || rc == ERROR_SUCCESS) && needed > 0;
       ++attempt) {
    std::vector<BYTE> block(needed, 0);
    const DWORD size = needed;
    rc = GetPrinterDataW(printer, valueName, &type, block.data(), size, &needed);
    if (rc == ERROR_SUCCESS) {
      // location is written only here, so a caller's text survives a false answer.
      location = BoundedText(block.data(), needed < size ? needed : size);
      found = true;
      break;
    }
  }
  ClosePrinter(printer);
  return found;
}

bool IsTrustedDriverPackageLocation(const OString& location) {
  OString path;
  // Normalizing first puts the path into the form that IsAtOrBelow compares, and turns away
  // relative and network paths.
  if (!NormalizeLocalPath(location, path)) return false;
  const OString driverDirectory = PrinterDriverDirectory();
  // A directory that could not be determined is skipped. If neither the driver directory nor the
  // store is known, the answer is false.
  if (!driverDirectory.IsEmpty() && IsAtOrBelow(path, driverDirectory)) return true;
  const OString store = SystemDriverStore();
  return !store.IsEmpty() && IsAtOrBelow(path, store);
}

OString GetVersionInfoString(const ModuleVersionData& module, const OString& valueName) {
  if (module.VersionBlock.empty()) return OString();
  // Tried in this order, and the first language that holds the value wins. The last query for
  // "ProductVersion" is "\StringFileInfo\040904B0\ProductVersion".
  static const WORD kLanguages[] = {0x0000, 0x0800, 0x0400, 0x0409};
  for (WORD language : kLanguages) {
    OString query("\\StringFileInfo\\");
    query += Hex8(language, 0x04B0);
    query += "\\";
    query += valueName;
    LPVOID text = nullptr;
    UINT length = 0;
    if (VerQueryValueW(module.VersionBlock.data(), query.GetWide(), &text, &length) && text != nullptr) {
      // The text lies inside the module's VersionBlock, so it is copied out, up to its terminator
      // or the reported length, whichever comes first.
      const WCHAR* units = static_cast<const WCHAR*>(text);
      UINT n = 0;
      while (n < length && units[n] != 0) ++n;
      OString result;
      result.Assign(units, n);
      return result;
    }
  }
  return OString();
}

// ---- PrinterInfoCache ----

PrinterInfoCache::~PrinterInfoCache() {
  // The map holds plain pointers, so the records have to be deleted before the map lets go of
  // them.
  for (int i = 0; i < m_records.GetCount(); ++i) delete m_records.GetValueAt(i);
  m_records.RemoveAll();
}

PrinterInfo* PrinterInfoCache::Find(const OString& printerName) const { return m_records.Lookup(printerName, nullptr); }

void PrinterInfoCache::Store(PrinterInfo* record) {
  // Looked up before SetAt, which replaces the pointer under that name; afterwards the older
  // record could no longer be found and freed.
  PrinterInfo* older = m_records.Lookup(record->PrinterName, nullptr);
  if (m_records.SetAt(record->PrinterName, record) < 0) {
    // Ownership passes to the cache even when storing fails, so the caller must not use or delete
    // record after the call.
    delete record;  // the map could not grow; the older record stays
    return;
  }
  // Storing the same pointer again under its name must not delete the record the map now holds.
  if (older != nullptr && older != record) delete older;
}

bool PrinterInfoCache::CopyRecord(const OString& printerName, PrinterInfo& copy) {
  // Peeks rather than creating, so a thread that has not used the cache does not get one just by
  // asking. Unlike Load, an unknown printer is not read here.
  PrinterInfoCache* cache = PeekInstance();
  if (cache == nullptr) return false;
  PrinterInfo* cached = cache->Find(printerName);
  if (cached == nullptr) return false;
  if (GetTickCount64() > cached->ReadTick + PrinterInfo::kCacheLifetime) cached->Read();
  copy = *cached;
  return true;
}

// Does nothing for a thread without a cache. Deleting the instance also deletes its records, so
// pointers obtained from Find on this thread end here.
void ReleaseThreadPrinterInfoCache() { PrinterInfoCache::DeleteInstance(); }
