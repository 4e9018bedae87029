// Job log definitions: a log of a printer's settings ("Settings:Logging/<name>") held in memory
// with its fields, the field values of one record, and the names of the log files.
#pragma once

#include "core/OArray.h"
#include "core/OPropertySet.h"
#include "core/OString.h"
#include "core/OStringArray.h"
#include "platform/win32.h"

// What a log records.
enum : DWORD {
  kLogTypePerJob = 0,
  kLogTypePerPage = 1,
  kLogTypeEvents = 2,
};

// How a log writes its records (3 is plain text as well).
enum : DWORD {
  kLogFormatCsv = 0,
  kLogFormatText = 1,
  kLogFormatEventLog = 2,
};

// What a field's value is.
enum : DWORD {
  kFieldFormatText = 0,
  kFieldFormatInteger = 1,
  kFieldFormatBoolean = 2,
  kFieldFormatTime = 3,
};

// One field of a log, under "Fields/<Key>".
struct logField {
  OString Key;
  OString Name;
  DWORD Format = 0;
  INT32 Order = 0;
  OString Parameters;
};

class Log {
 public:
  // Loads the definition under the machine-wide settings mutex, so that a save running elsewhere
  // is seen whole or not at all. A log whose key does not exist loads disabled, without fields.
  Log(const OString& printerName, const OString& name);
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Writes the definition back under the settings mutex, in place: values are overwritten, and
  // only the fields that are gone from the definition are deleted, so that a save cut short
  // never leaves the log without its definition. Failed writes are not reported.
  void Save();
  // Rebuilds Fields from the sorted subkey names of "Fields".
  void LoadFields(const OStringArray& keys);
  // Before the first field whose Order is at least `order`, else at the end.
  void InsertField(const OString& key, const OString& name, DWORD format, INT32 order, const OString& parameters);
  // LoggingDirectory, "\" and the file name of the log's organisation.
  OString GetFilePath();
  // ".csv" for CSV, ".txt" for plain text, empty otherwise.
  OString GetFileExtension() const;
  // The settings path of the log's key ("Settings:Logging/" and the escaped name).
  OString GetKeyPath() const;

  OString PrinterName;
  OString Name;
  OString LoggingDirectory;
  OString DocumentName;
  DWORD LogOrganization = 0;
  bool Enabled = false;
  DWORD LogType = 0;
  DWORD Format = 0;
  DWORD DataOffset = 0;
  bool PadName = false;
  bool DisplayEmptyFields = false;
  bool IncludeHeaderRecord = false;
  bool FirstWrite = false;
  DWORD EventsFilter = 0;
  OPointerArray<logField*> Fields;

 private:
  void DeleteFields();
};

// The field values of one record, as text, keyed by field key.
class LogData : public OPropertySet {
 public:
  LogData() = default;
  ~LogData() override;

  // The value as the field's Format stores it: text unchanged, integers in signed decimal,
  // booleans as 1 or 0 by their low byte, times by the field's Parameters (FormatLogTime). A value
  // of another type than the Format names is stored as near as it goes: a text unchanged, an
  // integer of a text field in decimal, a time of a non-time field as empty text. A Format above
  // 3 stores nothing.
  void SetFieldValue(const logField* field, const OString& text);
  void SetFieldValue(const logField* field, INT32 value);
  void SetFieldValue(const logField* field, const SYSTEMTIME& time);
};

// The file name of the log's records for the organisation: 0 the log's name, 1 its document
// name, 2 today's UTC date as MMDDYYYY, 3 the next free numbered name; any other: empty. A name
// gets the log's extension. Names are made safe file names (MakeSafeFileName).
OString MakeLogFileName(Log* log, DWORD organization);
// The first "<Name>_<n>" (n from 1) for which no file of the log's extension can be opened in
// the log's directory; false (and an empty name) when none is free or the directory is not one
// that logs may be written to (IsLogDirectoryAllowed).
bool NextNumberedLogName(Log* log, OString& name);

// A name that names one file in a directory and nothing else: path separators, ':', wildcards,
// the other characters Windows refuses in names and control characters become '_', trailing dots
// and blanks go (Windows drops them anyway), a reserved device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension) gets a leading '_'; empty becomes "Unknown". A name that
// was already safe comes back unchanged.
OString MakeSafeFileName(const OString& name);
// Logs are written only into an absolute local directory (drive letter, no "." or ".." parts).
bool IsLogDirectoryAllowed(const OString& directory);

// The time formatted by a strftime format, for the conversions that every C runtime of the
// system's targets defines alike: %a %A %b %B %d %H %I %j %m %M %p %S %U %w %W %y %Y and %%, with
// the texts of the "C" locale. Any other conversion, a time outside what SYSTEMTIME holds, or a
// result of more than 127 characters gives empty text.
OString FormatLogTime(const OString& format, const SYSTEMTIME& time);
