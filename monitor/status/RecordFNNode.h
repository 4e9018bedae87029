// Numbered print files: each job's print data recorded as "<directory>\<base name>_<n>.prn" with
// the first free n, remembering per base name the last number given out so that the search does
// not start at 1 every time.
#pragma once

#include <memory>

#include "core/OEventLog.h"
#include "core/OList.h"
#include "core/OString.h"
#include "platform/win32.h"

// One remembered base name and the last number given out for it.
class RecordFNNode : public ONode {
 public:
  RecordFNNode(const OString& baseName, INT32 number) : name(baseName), number(number) {}
  ~RecordFNNode() override = default;

  OString name;
  INT32 number;
};

// The print-file list of a port: in descending order of number from the head, at most
// kMaxRemembered names, none remembered below kMinRemembered. Used at job start under the port's
// document lock only.
struct PrintFileList {
  static const DWORD kMaxRemembered = 100;
  static const INT32 kMinRemembered = 10;

  void Clear();

  // The text with every character that cannot stand in a file name ('<', '>', ':', '"', '/', '\',
  // '|', '*', '?' and control characters) as '_', and a reserved device name ("CON", "NUL",
  // "COM1"...) before its first '.' prefixed with '_'.
  // A member, apart from the job logs' own MakeSafeFileName (printer/Log.h), whose rules differ.
  static OString MakeSafeFileName(const OString& text);

  OList_T<RecordFNNode, OList> nodes;
  DWORD count = 0;
};

// The highest number a recording gets.
const INT32 kMaxPrintFileNumber = 1000000;

// The next free numbered file for the base name in the directory, claimed by creating it empty:
// true with `path` naming it; false with `path` empty when no number is free or the directory is
// empty (an empty directory would put recordings in the drive root).
bool GetUniqueFileName(PrintFileList& printFiles, const OString& directory, const OString& baseName, OString& path);

// The first number from `start` whose file can be claimed: a coarse search by hundreds over
// existing files, then file by file, each number claimed by creating its file (CREATE_NEW) so
// that two writers never share one. A number whose file cannot be made for another reason than its
// existence is answered unclaimed. -1 (path empty) past kMaxPrintFileNumber or for an empty
// directory.
INT32 FindFreeFileNumber(INT32 start, const OString& directory, const OString& baseName, OString& path);

// Links the node into the list in its place by number, or refuses it (the caller keeps it): a
// number below kMinRemembered, or one not above the tail's when the list is full. A full list
// drops its tail to make room.
bool InsertFileNumber(PrintFileList& printFiles, RecordFNNode* node);

// The recording file of a job: with `overwrite` "<directory>\<base name>.prn", otherwise the next
// numbered file; the directory is made first. False (path empty) when there is no directory, which
// is logged to `log` (may be null), or no file can be had.
bool ChoosePrintFilePath(PrintFileList& printFiles, const OString& directory, const OString& baseName, bool overwrite,
                         OString& path, OEventLog* log);
