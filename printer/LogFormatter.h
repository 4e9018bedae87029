// The writers of job log records: plain-text blocks, CSV lines and Windows event-log entries.
#pragma once

#include <memory>

#include "core/OString.h"
#include "platform/win32.h"
#include "printer/Log.h"
#include "printer/PrinterEventLog.h"

class LogFormatter {
 public:
  virtual ~LogFormatter() = default;
  // Writes one record of the log; failures are not reported (the record is lost).
  virtual void Write(Log* log, LogData* data) = 0;
};

// A formatter of a log file. Every record opens the file, writes and closes it: the whole record
// goes out in one write on a handle opened for appending, so records of other ports and
// processes that share the file never overwrite or split each other.
class LogFormatterFile : public LogFormatter {
 public:
  // A path holding '\' becomes the path, the text before its last '\' the directory; any other
  // changes nothing.
  void SetPath(const OString& path);
  const OString& GetPath() const { return m_path; }
  const OString& GetDirectory() const { return m_directory; }

 protected:
  // The record's text (and, for a CSV log, its header when the file is empty).
  virtual OString Compose(Log* log, LogData* data, bool fileIsEmpty) = 0;
  // Creates the directory, opens the file (cut to nothing while the log's FirstWrite is set) and
  // writes the composed text. FirstWrite is cleared and the log saved only once the file was
  // really rewritten. A directory that is not an absolute local path is not written to, and is
  // reported once per formatter.
  void WriteRecord(Log* log, LogData* data);

  OString m_directory;
  OString m_path;
  bool m_refusalReported = false;
};

class LogFormatterLinear : public LogFormatterFile {
 public:
  LogFormatterLinear(DWORD dataOffset, bool displayEmptyFields)
      : m_dataOffset(dataOffset), m_displayEmptyFields(displayEmptyFields) {}
  void Write(Log* log, LogData* data) override;

 protected:
  OString Compose(Log* log, LogData* data, bool fileIsEmpty) override;

 private:
  DWORD m_dataOffset;
  bool m_displayEmptyFields;
};

class LogFormatterCSV : public LogFormatterFile {
 public:
  explicit LogFormatterCSV(bool includeHeaderRecord) : m_includeHeaderRecord(includeHeaderRecord) {}
  void Write(Log* log, LogData* data) override;

  // The text as a CSV value: in double quotes (its own doubled) when it holds a double quote, a
  // comma, CR, LF or TAB, or begins or ends with a blank.
  static OString Quote(const OString& text);

 protected:
  OString Compose(Log* log, LogData* data, bool fileIsEmpty) override;

 private:
  bool m_includeHeaderRecord;
};

class LogFormatterSystemEvent : public LogFormatter {
 public:
  explicit LogFormatterSystemEvent(std::shared_ptr<PrinterEventLog> eventLog) : m_eventLog(std::move(eventLog)) {}
  // The fields of Order above 0, "Name: value" and CR each, at the level of the record's
  // "Category" value (0 information, 300 warning, 900 error; any other writes nothing).
  void Write(Log* log, LogData* data) override;

 private:
  std::shared_ptr<PrinterEventLog> m_eventLog;
};
