#include "printer/LogFormatter.h"

#include <cstring>

#include "core/OEventLogBase.h"
#include "core/OFile.h"
#include "core/OHashMap.h"
#include "core/OSynchronizer.h"
#include "printer/PrinterInfo.h"

namespace {

const int kSeparatorWidth = 59;
// A data offset from the settings pads at most this far: a wild value would otherwise ask for
// gigabytes of blanks on every line.
const DWORD kMaxDataOffset = 1024;

const char kFileMutexPrefix[] = "Tarvole Job Log File Mutex ";
const DWORD kFileMutexTimeout = 10000;

const char kCategoryKey[] = "Category";
const char kSizeKey[] = "Size";

OString Blanks(int count) {
  OString text;
  for (int i = 0; i < count; ++i) text += ' ';
  return text;
}

const logField* FindField(Log* log, const char* key) {
  const OString wanted(key);
  for (int i = 0; i < log->Fields.GetSize(); ++i)
    if (log->Fields[i]->Key.Compare(wanted) == 0) return log->Fields[i];
  return nullptr;
}

OString ValueOf(LogData* data, const logField* field) { return data ? data->GetString(field->Key) : OString(); }

// One name per file on this machine, however the settings spell its path: writers of the same
// file in any process take the same mutex.
OString FileMutexName(const OString& directory, const OString& path) {
  OString normalized;
  if (!NormalizeLocalPath(directory, normalized)) normalized = directory;
  normalized += "\\";
  normalized += GetFileNamePart(path);
  normalized.MakeUpper();
  normalized.SetCodePage(OSTRING_CP_UTF8);
  return OString(kFileMutexPrefix) + OString::Hex32(OStringMap<int>::Hash(normalized));
}

}  // namespace

// ---- LogFormatterFile ----

void LogFormatterFile::SetPath(const OString& path) {
  const int cut = path.ReverseFind('\\');
  if (cut < 0) return;
  m_path = path;
  m_directory = path.Left(cut);
}

void LogFormatterFile::WriteRecord(Log* log, LogData* data) {
  if (log == nullptr) return;
  if (!IsLogDirectoryAllowed(m_directory)) {
    if (!m_refusalReported) {
      m_refusalReported = true;
      OString text("The directory \"");
      text += m_directory;
      text += "\" of the job log ";
      text += log->Name;
      text += " is not an absolute local path; the log is not written";
      LogPrinterConfiguration(kLogErrors, "LogFormatterFile::Write", text);
    }
    return;
  }
  CreateDirectoryRecursive(m_directory);

  const bool rewrite = log->FirstWrite;
  bool written = false;
  {
    // Writers of the file in other ports and processes wait for each other, so that a CSV header
    // goes only into an empty file and no record lands on another where appends are not atomic.
    // After the time-out the record is still written, whole, in one append.
    OMutex fileMutex(FileMutexName(m_directory, m_path), kFileMutexTimeout);
    OSynchronizerLock hold(fileMutex);
    OFile file;
    const DWORD mode = rewrite ? (kFileWrite | kFileOpenAlways) : (kFileWrite | kFileOpenAlways | kFileAppend);
    if (!file.Open(m_path, mode)) return;
    OString text = Compose(log, data, file.GetSize() == 0);
    text.SetCodePage(file.GetCodePage());
    const char* bytes = text.GetNarrow();
    const DWORD count = bytes ? static_cast<DWORD>(strlen(bytes)) : 0;
    // One write for the whole record: the stream's block would split a long one.
    written = count == 0 || file.WriteFile(bytes, count) == count;
    file.Close();
  }
  if (rewrite && written) {
    log->FirstWrite = false;
    log->Save();
  }
}

// ---- LogFormatterLinear ----

void LogFormatterLinear::Write(Log* log, LogData* data) { WriteRecord(log, data); }

OString LogFormatterLinear::Compose(Log* log, LogData* data, bool) {
  OString text;
  for (int i = 0; i < kSeparatorWidth; ++i) text += '-';
  text.AppendCrLf();
  const int offset = static_cast<int>(m_dataOffset < kMaxDataOffset ? m_dataOffset : kMaxDataOffset);
  for (int i = 0; i < log->Fields.GetSize(); ++i) {
    const logField* field = log->Fields[i];
    const OString value = ValueOf(data, field);
    if (value.IsEmpty() && !m_displayEmptyFields) continue;
    OString line(field->Name);
    line += ':';
    const int length = line.GetLength();
    const int width = offset < length ? length + 1 : offset;
    line += Blanks(width - length);
    line += value;
    if (field->Key.Compare(OString(kSizeKey)) == 0) line += " bytes";
    text += line;
    text.AppendCrLf();
  }
  return text;
}

// ---- LogFormatterCSV ----

void LogFormatterCSV::Write(Log* log, LogData* data) { WriteRecord(log, data); }

OString LogFormatterCSV::Quote(const OString& text) {
  const WCHAR* p = text.GetWide();
  const int length = text.GetLength();
  if (p == nullptr || length == 0) return OString();
  bool quote = p[0] == ' ' || p[length - 1] == ' ';
  for (int i = 0; i < length && !quote; ++i)
    quote = p[i] == '"' || p[i] == ',' || p[i] == '\r' || p[i] == '\n' || p[i] == '\t';
  if (!quote) return text;
  OString quoted("\"");
  for (int i = 0; i < length; ++i) {
    if (p[i] == '"') quoted += static_cast<WCHAR>('"');
    quoted += p[i];
  }
  quoted += '"';
  return quoted;
}

OString LogFormatterCSV::Compose(Log* log, LogData* data, bool fileIsEmpty) {
  OString text;
  const int count = log->Fields.GetSize();
  if (count == 0) return text;
  if (m_includeHeaderRecord && fileIsEmpty) {
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += Quote(log->Fields[i]->Name);
    }
    text.AppendCrLf();
  }
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += Quote(ValueOf(data, log->Fields[i]));
  }
  text.AppendCrLf();
  return text;
}

// ---- LogFormatterSystemEvent ----

void LogFormatterSystemEvent::Write(Log* log, LogData* data) {
  if (log == nullptr || !m_eventLog) return;
  const logField* category = FindField(log, kCategoryKey);
  if (category == nullptr) return;
  const OString level = ValueOf(data, category);
  DWORD mask;
  if (level.Compare(OString("0")) == 0) {
    mask = kLogInfo;
  } else if (level.Compare(OString("300")) == 0) {
    mask = kLogWarnings;
  } else if (level.Compare(OString("900")) == 0) {
    mask = kLogErrors;
  } else {
    return;
  }
  OString message;
  for (int i = 0; i < log->Fields.GetSize(); ++i) {
    const logField* field = log->Fields[i];
    if (field->Order <= 0) continue;
    message += field->Name;
    message += ": ";
    message += ValueOf(data, field);
    message += '\r';
  }
  if (!m_eventLog->IsEnabled(mask)) return;
  // The log drops empty lines; an entry of no printed fields is still a record of its own.
  if (message.IsEmpty()) {
    if (OEventLogBase* sink = m_eventLog->GetSink()) sink->Log(message, mask);
    return;
  }
  m_eventLog->Log(message, mask);
}
