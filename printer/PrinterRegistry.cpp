/*
 * Resolves settings paths for one printer: bracketed placeholders are filled with that printer's
 * own names, and keys under a few fixed roots are opened in a per-server branch when the printer
 * is remote. The names are taken from a PrinterInfo once, at construction, and path expansion and
 * key opening both work from those constant copies. Group listing builds escaped paths from the
 * subkeys it enumerates, and the two header functions share one rewriting routine with its
 * arguments swapped. The methods here do not take the Lock member themselves, so holding it across
 * a series of calls is up to the caller.
 */
#include "printer/PrinterRegistry.h"

#include "printer/PrinterEventLog.h"
#include "printer/PrinterInfo.h"

const WCHAR* const PrinterRegistryMutex::kName = TEXT("Global\\Tarvole:PrinterRegistry");

PrinterRegistryMutex::PrinterRegistryMutex(DWORD timeout) : OMutex(OString(kName), timeout) {}

bool PrinterRegistryMutex::Lock() {
  if (OMutex::Lock()) return true;
  // Read straight away, because building the text below may make system calls that overwrite the
  // thread's last error.
  const DWORD error = GetLastError();
  OString text;
  // Without a handle the mutex could not be made, and the error code says why. With one, the wait
  // is what failed, so the timeout is reported instead.
  if (GetHandle() == nullptr) {
    text.Format("Cannot open the settings mutex (error %u); going on without it", static_cast<unsigned>(error));
  } else {
    text.Format("Waited %u ms for the settings mutex in vain; going on without it",
                static_cast<unsigned>(GetTimeout()));
  }
  LogPrinterConfiguration(kLogWarnings, "PrinterRegistry::Lock", text);
  return false;
}

namespace {

// The roots a remote printer's keys are redirected from, and the mirror key each goes to.
struct RedirectRoot {
  const char* root;
  const char* mirror;
};
// None of these roots is a prefix of another, so their order does not matter. OpenKey carries the
// digit before the colon over to the new path, and "%3A" is the percent form of a colon.
const RedirectRoot kRedirectRoots[] = {
    {"2:SYSTEM/CurrentControlSet/Control/Print", "PRINT%3A"},
    {"2:SOFTWARE/Tarvolix/Drivers", "LOCAL%3A"},
    {"1:SOFTWARE/Tarvolix/Drivers", "USER%3A"},
};

bool AsciiPrefixNoCase(const WCHAR* text, int length, const char* prefix) {
  int i = 0;
  for (; prefix[i]; ++i) {
    // Text that ends before the prefix does is no match; testing this first also keeps the read
    // below inside the text.
    if (i >= length) return false;
    WCHAR a = text[i], b = static_cast<unsigned char>(prefix[i]);
    if (a >= 'a' && a <= 'z') a -= 32;
    if (b >= 'a' && b <= 'z') b -= 32;
    if (a != b) return false;
  }
  return true;
}

bool StartsWith(const WCHAR* text, int length, int at, const char* literal) {
  for (int i = 0; literal[i]; ++i)
    if (at + i >= length || text[at + i] != static_cast<unsigned char>(literal[i])) return false;
  return true;
}

// Folds the letters a to z and compares everything else exactly. An empty text would match at
// every position inside the line, which is why RewriteHeaders turns an empty search text away
// first.
bool NoCaseAt(const OString& line, int at, const OString& text) {
  const int n = text.GetLength();
  if (line.GetLength() < at + n) return false;
  const WCHAR* a = line.GetWide() + at;
  const WCHAR* b = text.GetWide();
  for (int i = 0; i < n; ++i) {
    WCHAR x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

struct PrinterRegistry::Names {
  OString printer, registryPrinter, driver, port, server, oem;
  bool remote = false;
};

// The lambda asks PrinterInfo once and hands all names over together, so the constant members can
// be set in the delegated constructor's initialiser list.
PrinterRegistry::PrinterRegistry(const OString& printerName)
    : PrinterRegistry([&]() {
        const PrinterInfo info(printerName);
        Names names;
        names.printer = info.PrinterName;
        names.registryPrinter = info.RegistryPrinterName;
        names.driver = info.DriverName;
        names.port = info.PortName;
        names.server = info.ServerName;
        names.oem = info.OemCode;
        names.remote = info.IsRemote;
        return names;
      }()) {}

PrinterRegistry::PrinterRegistry(const Names& names)
    : PrinterName(names.printer),
      RegistryPrinterName(names.registryPrinter),
      DriverName(names.driver),
      PortName(names.port),
      ServerName(names.server),
      OemCode(names.oem),
      IsRemote(names.remote),
      Redirect(names.remote),
      Lock() {}

// The mutex object is not copied. The copy gets its own object for the same system-wide name, with
// the other's timeout.
PrinterRegistry::PrinterRegistry(const PrinterRegistry& other)
    : ORegistry(other),
      PrinterName(other.PrinterName),
      RegistryPrinterName(other.RegistryPrinterName),
      DriverName(other.DriverName),
      PortName(other.PortName),
      ServerName(other.ServerName),
      OemCode(other.OemCode),
      IsRemote(other.IsRemote),
      Redirect(other.Redirect),
      Lock(other.Lock.GetTimeout()) {}

PrinterRegistry::~PrinterRegistry() {}

// The base fills in its aliases first, then one pass from left to right handles the placeholders.
// Inserted values are not scanned again. With port "COM1", "A/[PORT]/B" matches at index 2: "A/"
// and "COM1" are appended, copied becomes 8, and the tail "/B" gives "A/COM1/B".
void PrinterRegistry::ExpandAlias(OString& keyPath) {
  ORegistry::ExpandAlias(keyPath);
  const WCHAR* p = keyPath.GetWide();
  const int length = keyPath.GetLength();
  if (p == nullptr || FindWideSubstring(p, TEXT("["), 0) < 0) return;
  OString result;
  int copied = 0;
  for (int i = 0; i < length; ++i) {
    if (p[i] != '[') continue;
    const OString* value = nullptr;
    OString escaped;
    int skip = 0;
    if (StartsWith(p, length, i, "[PRINTER]")) {
      // The printer's name is a key name of its own: without one the path would name the
      // "Printers" key itself (and so every printer's keys at once).
      if (RegistryPrinterName.IsEmpty()) {
        keyPath.Release();
        return;
      }
      escaped = EscapeKeyName(RegistryPrinterName);
      value = &escaped;
      skip = 9;
    } else if (StartsWith(p, length, i, "[SERVER]")) {
      value = &ServerName;
      skip = 8;
    } else if (StartsWith(p, length, i, "[PORT]")) {
      value = &PortName;
      skip = 6;
    } else if (StartsWith(p, length, i, "[OEM]")) {
      value = &OemCode;
      skip = 5;
    } else {
      // An unknown bracketed word stays in the path as plain text. The match is case-sensitive, so
      // "[printer]" is left too.
      continue;
    }
    result += keyPath.Mid(copied, i - copied);
    result += *value;
    // One less than the placeholder's length, since the loop's own increment takes the last step
    // past the closing bracket.
    i += skip - 1;
    copied = i + 1;
  }
  // A replacement sets copied to 5 or more, so zero means that nothing was replaced and the path
  // can stay as it is.
  if (copied == 0) return;
  result += keyPath.Mid(copied);
  keyPath = result;
}

// For server "SRV", "2:SOFTWARE/Tarvolix/Drivers/X" becomes
// "2:SOFTWARE/Tarvolix/Drivers/@SRV/LOCAL%3A/X": the digit is kept, the matched root is cut off
// and what followed it goes behind the mirror key.
HKEY PrinterRegistry::OpenKey(const OString& keyPath, bool create) {
  if (!Redirect) return ORegistry::OpenKey(keyPath, create);
  const WCHAR* p = keyPath.GetWide();
  const int length = keyPath.GetLength();
  if (p == nullptr || length == 0) return nullptr;
  for (const RedirectRoot& root : kRedirectRoots) {
    if (!AsciiPrefixNoCase(p, length, root.root)) continue;
    // A remote printer whose server is not known has no mirror of its own: one made under an
    // empty name would be shared with every other such printer.
    if (IsRemote && ServerName.IsEmpty()) return nullptr;
    OString path = keyPath.Left(1);
    path += ":SOFTWARE/Tarvolix/Drivers/";
    if (IsRemote) {
      path += "@";
      path += EscapeKeyName(ServerName);
      path += "/";
    }
    path += root.mirror;
    int rootLength = 0;
    while (root.root[rootLength]) ++rootLength;
    path += keyPath.Mid(rootLength);
    // The base is called by its qualified name because the new path itself begins like a
    // redirected root; a virtual call would redirect it again.
    return ORegistry::OpenKey(path, create);
  }
  // Paths outside the listed roots open where they are, for a remote printer too.
  return ORegistry::OpenKey(keyPath, create);
}

void PrinterRegistry::ListSettingGroups(OStringArray& out) {
  // Entries the caller had in the list are dropped, also when neither root has subkeys.
  out.RemoveAll();
  OStringArray names;
  if (EnumKeys(OString("DATA:"), names) > 0)
    for (int i = 0; i < names.GetSize(); ++i) out.Add(OString("DATA:") + EscapeKeyName(names[i]));
  names.RemoveAll();
  if (EnumKeys(OString("LOCAL:"), names) > 0)
    for (int i = 0; i < names.GetSize(); ++i) {
      const OString& name = names[i];
      if (name.Compare(OString("X16")) == 0 || name.Compare(OString("XPML")) == 0 ||
          name.Compare(OString("Network")) == 0)
        continue;
      out.Add(OString("LOCAL:") + EscapeKeyName(name));
    }
}

void PrinterRegistry::RewriteHeaders(const OString& from, const OString& to, OStringArray& lines) {
  const int n = from.GetLength();
  if (n == 0) return;
  for (int i = 0; i < lines.GetSize(); ++i) {
    OString& line = lines[i];
    if (line.GetLength() == 0 || line.GetWide()[0] != '[') continue;
    // The path stands right after the bracket in "[key]", or one character later in "[-key]", the
    // form registry text uses to delete a key. Whatever follows the path, such as deeper subkeys,
    // is kept.
    for (int k = 1; k <= 2; ++k) {
      if (!NoCaseAt(line, k, from)) continue;
      OString rewritten = line.Left(k);
      rewritten += to;
      rewritten += line.Mid(k + n);
      line = rewritten;
    }
  }
}

void PrinterRegistry::ExpandSectionHeaders(const OString& rootPath, OStringArray& lines) {
  const OString display = GetDisplayName(rootPath);
  // Without a display form there is nothing to translate to, so the lines stay as they are.
  if (display.IsEmpty()) return;
  RewriteHeaders(rootPath, display, lines);
}

void PrinterRegistry::CollapseSectionHeaders(const OString& rootPath, OStringArray& lines) {
  const OString display = GetDisplayName(rootPath);
  if (display.IsEmpty()) return;
  RewriteHeaders(display, rootPath, lines);
}
