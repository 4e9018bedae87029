/*
 * Loads a job log's definition from the registry, writes it back, turns field values into text and
 * builds the log's file names. The constructor reads the plain settings, then hands the sorted
 * field keys to LoadFields, which feeds InsertField so that Fields stays in Order; Save writes the
 * same values under the same paths and in the same formats. The small read and write helpers fix
 * those formats, so a reader and its writer must change together. GetFilePath goes through
 * MakeLogFileName, which cleans a name, builds one from the date or searches for a free numbered
 * one.
 */
#include "printer/Log.h"

#include <string>

#include "core/OFile.h"
#include "core/ORegistry.h"
#include "core/OSynchronizer.h"
#include "printer/PrinterInfo.h"
#include "printer/PrinterRegistry.h"

namespace {

const char kLoggingRoot[] = "Settings:Logging/";
// One below the INT32 maximum, so the loop counter in NextNumberedLogName can step past it to
// 2147483647 and stop without overflowing.
const INT32 kLastNumber = 2147483646;
const int kMaxTimeText = 127;

// Anything but a one-byte result leaves the caller's value as it was. The constructor relies on
// this to keep the defaults of Log.h and ignores the result.
bool ReadFlag(PrinterRegistry& registry, const OString& path, bool& flag) {
  BYTE byte = 0;
  if (registry.GetValue(path, &byte, 1) != 1) return false;
  flag = byte != 0;
  return true;
}

template <class T>
bool ReadNumber(PrinterRegistry& registry, const OString& path, T& number) {
  // The registry call is given a buffer size of 4, so a smaller T would be overrun and a larger
  // one filled only in part.
  static_assert(sizeof(T) == 4, "settings numbers are four bytes");
  T value = 0;
  if (registry.GetValue(path, &value, 4) != 4) return false;
  number = value;
  return true;
}

void WriteFlag(PrinterRegistry& registry, const OString& path, bool flag) {
  const BYTE byte = flag ? 1 : 0;
  registry.SetValue(path, &byte, 1, REG_BINARY);
}

void WriteNumber(PrinterRegistry& registry, const OString& path, DWORD number) {
  registry.SetValue(path, &number, 4, REG_DWORD);
}

void WriteText(PrinterRegistry& registry, const OString& path, const OString& text) {
  const WCHAR* wide = text.GetWide();
  static const WCHAR kEmpty[1] = {0};
  // The size below covers the terminator, 2 bytes even for an empty text, so there must be a real
  // character to point at.
  if (wide == nullptr) wide = kEmpty;
  registry.SetValue(path, wide, static_cast<DWORD>((text.GetLength() + 1) * sizeof(WCHAR)), REG_SZ);
}

OString FieldPath(const OString& key, const char* value) {
  OString path("Fields/");
  path += EscapeKeyName(key);
  path += "/";
  path += value;
  return path;
}

OString Decimal(DWORD value) {
  OString text;
  text.Format("%u", static_cast<unsigned>(value));
  return text;
}

bool IsForbiddenNameCharacter(WCHAR c) {
  return c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
         c == '>' || c == '|';
}

WCHAR AsciiUpper(WCHAR c) { return (c >= 'a' && c <= 'z') ? static_cast<WCHAR>(c - 'a' + 'A') : c; }

// The part of the name before its first '.', without trailing blanks, is a device Windows opens
// in place of a file.
bool IsReservedDeviceName(const std::basic_string<WCHAR>& name) {
  // For "con .txt" the dot is at 4, the blank before it brings the end to 3, and the upper-cased
  // base "CON" matches.
  size_t end = name.find('.');
  if (end == std::basic_string<WCHAR>::npos) end = name.size();
  while (end > 0 && name[end - 1] == ' ') --end;
  std::string base;
  for (size_t i = 0; i < end; ++i) {
    const WCHAR c = AsciiUpper(name[i]);
    // None of the names compared below holds such a character, and narrowing could fake one:
    // U+0143 cut to a byte is 0x43, 'C'.
    if (c > 0x7F) return false;
    base += static_cast<char>(c);
  }
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) && base[3] >= '1' &&
         base[3] <= '9';
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// The width is a minimum: 7 at width 2 gives "07", 2024 at width 1 gives "2024". The widths and
// values used here stay far below the 16 bytes, so n can be trusted as a loop bound.
void AppendNumber(std::basic_string<WCHAR>& out, int value, int width) {
  char digits[16];
  const int n = snprintf(digits, sizeof digits, "%0*d", width, value);
  for (int i = 0; i < n; ++i) out += static_cast<WCHAR>(digits[i]);
}

void AppendAscii(std::basic_string<WCHAR>& out, const char* text) {
  for (; *text; ++text) out += static_cast<WCHAR>(*text);
}

}  // namespace

// ---- Log ----

Log::Log(const OString& printerName, const OString& name) : PrinterName(printerName), Name(name) {
  PrinterRegistry registry(PrinterName);
  registry.BasePath = GetKeyPath();
  OSynchronizerLock settings(registry.Lock);
  ReadFlag(registry, OString("Enabled"), Enabled);
  ReadNumber(registry, OString("Format"), Format);
  ReadNumber(registry, OString("LogType"), LogType);
  DocumentName = registry.GetString(OString("DocumentName"), OString());
  LoggingDirectory = registry.GetString(OString("LoggingDirectory"), OString());
  ReadNumber(registry, OString("LogOrganization"), LogOrganization);
  ReadFlag(registry, OString("PadName"), PadName);
  ReadNumber(registry, OString("DataOffset"), DataOffset);
  ReadNumber(registry, OString("EventsFilter"), EventsFilter);
  ReadFlag(registry, OString("DisplayEmptyFields"), DisplayEmptyFields);
  ReadFlag(registry, OString("IncludeHeaderRecord"), IncludeHeaderRecord);
  ReadFlag(registry, OString("FirstWrite"), FirstWrite);

  OStringArray keys;
  if (registry.ListKeys(OString("Fields"), keys) < 0) keys.RemoveAll();
  // Makes ties repeatable: InsertField puts a newcomer before fields of equal Order, so keys A and
  // B that share an Order end up as B, A, whatever order the registry lists them in.
  keys.Sort();
  LoadFields(keys);
}

Log::~Log() { DeleteFields(); }

// Fields owns its logField objects, so they are freed here before the pointers go. A logField
// pointer taken earlier is dead after this, and so after LoadFields too.
void Log::DeleteFields() {
  for (int i = 0; i < Fields.GetSize(); ++i) delete Fields[i];
  Fields.RemoveAll();
}

OString Log::GetKeyPath() const { return OString(kLoggingRoot) + EscapeKeyName(Name); }

void Log::LoadFields(const OStringArray& keys) {
  DeleteFields();
  PrinterRegistry registry(PrinterName);
  registry.BasePath = GetKeyPath();
  // Taken again by the thread that loads the log (the mutex is recursive), and alone by callers
  // that load fields of their own.
  OSynchronizerLock settings(registry.Lock);
  for (int i = 0; i < keys.GetSize(); ++i) {
    const OString& key = keys[i];
    const OString parameters = registry.GetString(FieldPath(key, "Parameters"), OString());
    const OString name = registry.GetString(FieldPath(key, "Name"), OString());
    INT32 order = 0;
    DWORD format = 0;
    // A value that cannot be read keeps its preset, so a field with a bare key still loads, as
    // text with Order 0.
    ReadNumber(registry, FieldPath(key, "Order"), order);
    ReadNumber(registry, FieldPath(key, "Format"), format);
    InsertField(key, name, format, order, parameters);
  }
}

// Keeps Fields ascending by Order, which the search depends on. With Orders 1, 3, 5 a new 3 stops
// at index 1 and goes before the old 3; a new 6 finds no stop and is appended.
void Log::InsertField(const OString& key, const OString& name, DWORD format, INT32 order, const OString& parameters) {
  logField* field = new logField;
  field->Key = key;
  field->Name = name;
  field->Format = format;
  field->Order = order;
  field->Parameters = parameters;
  int position = Fields.GetSize();
  for (int i = 0; i < Fields.GetSize(); ++i) {
    if (Fields[i]->Order >= order) {
      position = i;
      break;
    }
  }
  // The array did not take the pointer, so nothing else would free it; the caller is not told.
  if (!Fields.InsertAt(position, field)) delete field;
}

void Log::Save() {
  PrinterRegistry registry(PrinterName);
  registry.BasePath = GetKeyPath();
  OSynchronizerLock settings(registry.Lock);
  WriteFlag(registry, OString("Enabled"), Enabled);
  WriteNumber(registry, OString("Format"), Format);
  WriteNumber(registry, OString("LogType"), LogType);
  WriteText(registry, OString("DocumentName"), DocumentName);
  WriteText(registry, OString("LoggingDirectory"), LoggingDirectory);
  WriteNumber(registry, OString("LogOrganization"), LogOrganization);
  WriteNumber(registry, OString("DataOffset"), DataOffset);
  WriteNumber(registry, OString("EventsFilter"), EventsFilter);
  WriteFlag(registry, OString("PadName"), PadName);
  WriteFlag(registry, OString("DisplayEmptyFields"), DisplayEmptyFields);
  WriteFlag(registry, OString("IncludeHeaderRecord"), IncludeHeaderRecord);
  WriteFlag(registry, OString("FirstWrite"), FirstWrite);

  for (int i = 0; i < Fields.GetSize(); ++i) {
    const logField* field = Fields[i];
    WriteNumber(registry, FieldPath(field->Key, "Format"), field->Format);
    // The bits are kept: -1 is stored as 4294967295, and LoadFields reads the same four bytes back
    // as -1.
    WriteNumber(registry, FieldPath(field->Key, "Order"), static_cast<DWORD>(field->Order));
    WriteText(registry, FieldPath(field->Key, "Parameters"), field->Parameters);
    WriteText(registry, FieldPath(field->Key, "Name"), field->Name);
  }

  // Last, once the definition stands whole: the fields that are no longer part of it. Key names
  // compare without case, as the registry compares them.
  OStringArray stored;
  if (registry.ListKeys(OString("Fields"), stored) < 0) return;
  for (int i = 0; i < stored.GetSize(); ++i) {
    bool kept = false;
    for (int j = 0; j < Fields.GetSize() && !kept; ++j) kept = Fields[j]->Key.CompareNoCase(stored[i]) == 0;
    if (!kept) registry.DeleteKey(OString("Fields/") + EscapeKeyName(stored[i]), true);
  }
}

OString Log::GetFileExtension() const {
  switch (Format) {
    case kLogFormatCsv:
      return OString(".csv");
    case kLogFormatText:
    case 3:
      return OString(".txt");
    default:
      return OString();
  }
}

// An empty name leaves a path that ends in the backslash. With organization 3 each call probes the
// disk again, so the answer can change once the named file exists.
OString Log::GetFilePath() {
  OString path(LoggingDirectory);
  path += "\\";
  path += MakeLogFileName(this, LogOrganization);
  return path;
}

// ---- LogData ----

LogData::~LogData() { RemoveAll(); }

void LogData::SetFieldValue(const logField* field, const OString& text) {
  if (field == nullptr || field->Format > kFieldFormatTime) return;
  SetString(field->Key, text);
}

void LogData::SetFieldValue(const logField* field, INT32 value) {
  if (field == nullptr) return;
  OString text;
  switch (field->Format) {
    case kFieldFormatText:
    case kFieldFormatInteger:
      text.Format("%d", static_cast<int>(value));
      break;
    case kFieldFormatBoolean:
      // 256 has a zero low byte and gives "0"; 257 and -1 give "1".
      text = (value & 0xFF) != 0 ? "1" : "0";
      break;
    case kFieldFormatTime:
      // An integer is no time, yet the key is still set, to empty text; the default case returns
      // instead and leaves the key as it was.
      break;
    default:
      return;
  }
  SetString(field->Key, text);
}

void LogData::SetFieldValue(const logField* field, const SYSTEMTIME& time) {
  if (field == nullptr || field->Format > kFieldFormatTime) return;
  SetString(field->Key, field->Format == kFieldFormatTime ? FormatLogTime(field->Parameters, time) : OString());
}

// ---- File names ----

OString MakeSafeFileName(const OString& name) {
  // Traced with "a:b. ": the colon becomes '_', then the trailing blank and dot go, leaving "a_b".
  // The empty test has to follow the trimming, because "..." trims to nothing.
  std::basic_string<WCHAR> text;
  const WCHAR* wide = name.GetWide();
  for (int i = 0; wide != nullptr && i < name.GetLength(); ++i)
    text += IsForbiddenNameCharacter(wide[i]) ? static_cast<WCHAR>('_') : wide[i];
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return OString("Unknown");
  if (IsReservedDeviceName(text)) text.insert(text.begin(), static_cast<WCHAR>('_'));
  if (text == std::basic_string<WCHAR>(name.GetWide() ? name.GetWide() : TEXT(""))) return name;
  OString safe;
  safe.Assign(text.data(), text.size());
  return safe;
}

bool IsLogDirectoryAllowed(const OString& directory) {
  OString normalized;
  return NormalizeLocalPath(directory, normalized);
}

OString MakeLogFileName(Log* log, DWORD organization) {
  OString name;
  switch (organization) {
    case 0:
      name = MakeSafeFileName(log->Name);
      break;
    case 1:
      name = MakeSafeFileName(log->DocumentName);
      break;
    case 2: {
      SYSTEMTIME now;
      GetSystemTime(&now);
      // 5 March 2024 gives "03052024". The clock is UTC, so the name changes at UTC midnight, not
      // at local midnight.
      name.Format("%02u%02u%u", static_cast<unsigned>(now.wMonth), static_cast<unsigned>(now.wDay),
                  static_cast<unsigned>(now.wYear));
      break;
    }
    case 3:
      NextNumberedLogName(log, name);
      break;
    default:
      break;
  }
  if (!name.IsEmpty()) name += log->GetFileExtension();
  return name;
}

bool NextNumberedLogName(Log* log, OString& name) {
  name.Release();
  // Probing names elsewhere (a share named in the settings, a device) is no better than writing there.
  if (!IsLogDirectoryAllowed(log->LoggingDirectory)) return false;
  const OString base = MakeSafeFileName(log->Name) + "_";
  const OString extension = log->GetFileExtension();
  const OString folder = log->LoggingDirectory + "\\";
  for (INT32 n = 1; n <= kLastNumber; ++n) {
    const OString candidate = base + Decimal(static_cast<DWORD>(n));
    // Tested with the extension but returned without it, since MakeLogFileName appends it. If
    // Jobs_1.csv and Jobs_3.csv exist, a CSV log gets Jobs_2. The file is not created here; that
    // is left to the caller.
    if (!FileExists(folder + candidate + extension)) {
      name = candidate;
      return true;
    }
  }
  return false;
}

// ---- Times ----

OString FormatLogTime(const OString& format, const SYSTEMTIME& time) {
  static const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  const int year = time.wYear, month = time.wMonth, day = time.wDay, weekday = time.wDayOfWeek;
  // Guards the table lookups below. The month is tested before DaysInMonth uses it as an index, so
  // the order of these conditions matters.
  if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59 || weekday > 6)
    return OString();
  // Counted from 0: for 1 March 2024 it is 0 + 31 + 29 = 60, which %j prints as 061.
  int yearDay = day - 1;
  for (int m = 1; m < month; ++m) yearDay += DaysInMonth(year, m);
  const int hour12 = time.wHour % 12 == 0 ? 12 : time.wHour % 12;

  std::basic_string<WCHAR> out;
  const WCHAR* p = format.GetWide();
  const int length = format.GetLength();
  for (int i = 0; p != nullptr && i < length; ++i) {
    if (p[i] != '%') {
      out += p[i];
      continue;
    }
    if (++i >= length) return OString();
    switch (p[i]) {
      case 'a':
        out.append(kDays[weekday], kDays[weekday] + 3);
        break;
      case 'A':
        AppendAscii(out, kDays[weekday]);
        break;
      case 'b':
        out.append(kMonths[month - 1], kMonths[month - 1] + 3);
        break;
      case 'B':
        AppendAscii(out, kMonths[month - 1]);
        break;
      case 'd':
        AppendNumber(out, day, 2);
        break;
      case 'H':
        AppendNumber(out, time.wHour, 2);
        break;
      case 'I':
        AppendNumber(out, hour12, 2);
        break;
      case 'j':
        AppendNumber(out, yearDay + 1, 3);
        break;
      case 'm':
        AppendNumber(out, month, 2);
        break;
      case 'M':
        AppendNumber(out, time.wMinute, 2);
        break;
      case 'p':
        AppendAscii(out, time.wHour < 12 ? "AM" : "PM");
        break;
      case 'S':
        AppendNumber(out, time.wSecond, 2);
        break;
      case 'U':
        // Weeks start on Sunday and the days before the first one are week 0. Monday 1 January
        // 2024 gives (0 + 7 - 1) / 7 = 0, Sunday 7 January (6 + 7 - 0) / 7 = 1.
        AppendNumber(out, (yearDay + 7 - weekday) / 7, 2);
        break;
      case 'w':
        AppendNumber(out, weekday, 1);
        break;
      case 'W':
        // The remainder counts the days since Monday, so weeks start there: Monday 1 January 2024
        // already gives (0 + 7 - 0) / 7 = 1.
        AppendNumber(out, (yearDay + 7 - (weekday + 6) % 7) / 7, 2);
        break;
      case 'y':
        AppendNumber(out, year % 100, 2);
        break;
      case 'Y':
        AppendNumber(out, year, 1);
        break;
      case '%':
        out += static_cast<WCHAR>('%');
        break;
      default:
        // Flags, modifiers and the conversions one runtime lacks or writes its own way (%c,
        // %x, %X, %Z, %z, the C99 ones, '#'): the Windows runtime ends the process on some.
        return OString();
    }
    if (out.size() > static_cast<size_t>(kMaxTimeText)) return OString();
  }
  // Plain characters skip the test inside the loop by their continue, so a text that ends in them
  // is measured here.
  if (out.size() > static_cast<size_t>(kMaxTimeText)) return OString();
  OString text;
  text.Assign(out.data(), out.size());
  return text;
}
