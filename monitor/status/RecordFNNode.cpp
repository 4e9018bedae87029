/*
 * Picks the path a job's print data is recorded to and keeps a sorted memory of the numbers given
 * out. ChoosePrintFilePath makes the directory and, unless overwriting, hands over to
 * GetUniqueFileName, which starts after the number remembered for the base name, has
 * FindFreeFileNumber try names on disk, and then moves or adds the node. The disk decides whether
 * a number is free; the list only shortens the search. Nothing here takes a lock, so callers must
 * serialise use of one list.
 */
#include "monitor/status/RecordFNNode.h"

#include "core/OFile.h"
#include "core/OTextUtilities.h"

#include <cstring>
#include <vector>

namespace {

const INT32 kCoarseStep = 100;

OString NumberedBase(const OString& directory, const OString& baseName) {
  OString base(directory);
  base += TEXT("\\");
  base += baseName;
  base += TEXT("_");
  return base;
}

OString NumberedPath(const OString& base, INT32 number) {
  OString path(base);
  path += IntToString(number);
  path += TEXT(".prn");
  return path;
}

enum class Claim { kClaimed, kTaken, kUnclaimable };

// Creates the file only when no file of that name exists yet.
Claim ClaimFile(const OString& path) {
  HANDLE file = CreateFileW(path.GetWide(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Claim::kClaimed;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Claim::kTaken;
  // Other errors, such as access denied, do not rule out that the name is in use, so this lookup
  // decides between going on to the next number and giving up.
  if (GetFileAttributesW(path.GetWide()) != INVALID_FILE_ATTRIBUTES) return Claim::kTaken;
  return Claim::kUnclaimable;
}

bool IsNameBreaker(WCHAR c) {
  if (c < 0x20) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '*':
    case '?':
      return true;
    default:
      return false;
  }
}

WCHAR UpperAscii(WCHAR c) { return (c >= 'a' && c <= 'z') ? WCHAR(c - 'a' + 'A') : c; }

// Windows opens the device for these names whatever the folder, also with an extension after a '.'.
bool IsReservedDeviceName(const WCHAR* text, int length) {
  // The stem is the part before the first '.', less trailing spaces, so "con .txt" is tested as
  // "con" and matches CON.
  int stem = 0;
  while (stem < length && text[stem] != '.') ++stem;
  while (stem > 0 && text[stem - 1] == ' ') --stem;
  static const char* const kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* name : kNames) {
    const int n = static_cast<int>(strlen(name));
    if (stem != n) continue;
    bool same = true;
    for (int i = 0; i < n && same; ++i) same = UpperAscii(text[i]) == WCHAR(name[i]);
    if (same) return true;
  }
  // COM1 and lpt9 match here; COM12 has a stem of 5 and stays an ordinary name.
  if (stem == 4) {
    const WCHAR a = UpperAscii(text[0]), b = UpperAscii(text[1]), c = UpperAscii(text[2]), d = text[3];
    const bool com = a == 'C' && b == 'O' && c == 'M';
    const bool lpt = a == 'L' && b == 'P' && c == 'T';
    // The digits, and the superscripts one, two and three that Windows reserves as well.
    const bool digit = (d >= '0' && d <= '9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
    if ((com || lpt) && digit) return true;
  }
  return false;
}

}  // namespace

void PrintFileList::Clear() {
  while (RecordFNNode* node = nodes.GetHead()) delete node;
  count = 0;
}

bool GetUniqueFileName(PrintFileList& printFiles, const OString& directory, const OString& baseName, OString& path) {
  path = OString();
  if (directory.IsEmpty()) return false;
  INT32 start = 1;
  RecordFNNode* node = printFiles.nodes.GetHead();
  while (node != nullptr && node->name.Compare(baseName) != 0) node = printFiles.nodes.GetNext(node);
  if (node != nullptr) {
    // The remembered number counts only while its file is still there: with 37 remembered and
    // present, the search starts at 38.
    if (FileExists(NumberedPath(NumberedBase(directory, baseName), node->number))) {
      start = node->number + 1;
    } else {
      // The remembered file is gone: the numbers are searched from 1 again.
      delete node;
      --printFiles.count;
      node = nullptr;
    }
  }
  const INT32 number = FindFreeFileNumber(start, directory, baseName, path);
  if (number < 1) return false;
  if (node != nullptr) {
    node->number = number;
    // The new number is above the old one, so the node may have to move towards the head. With 50,
    // 30, 12 and the last raised to 40, the walk passes 30 and stops at 50.
    RecordFNNode* before = printFiles.nodes.GetPrev(node);
    while (before != nullptr && before->number < number) before = printFiles.nodes.GetPrev(before);
    if (before != printFiles.nodes.GetPrev(node)) {
      if (before == nullptr) {
        printFiles.nodes.AddHead(node);
      } else {
        printFiles.nodes.InsertAfter(node, before);
      }
    }
    RecordFNNode* after = printFiles.nodes.GetNext(node);
    while (after != nullptr && after->number > number) after = printFiles.nodes.GetNext(after);
    if (after != printFiles.nodes.GetNext(node)) {
      if (after == nullptr) {
        printFiles.nodes.AddTail(node);
      } else {
        printFiles.nodes.InsertBefore(node, after);
      }
    }
  } else {
    RecordFNNode* fresh = new RecordFNNode(baseName, number);
    // A refused node still belongs to this function. The path is good all the same; the name is
    // just not remembered.
    if (!InsertFileNumber(printFiles, fresh)) delete fresh;
  }
  return true;
}

INT32 FindFreeFileNumber(INT32 start, const OString& directory, const OString& baseName, OString& path) {
  path = OString();
  if (directory.IsEmpty()) return -1;
  const OString base = NumberedBase(directory, baseName);
  INT32 number = start < 1 ? 1 : start;
  // Jumps ahead while the file 100 further on exists. With files 1 to 250 the probes at 101 and
  // 201 hit, 301 misses, and single steps from 201 reach 251. Gaps passed over stay unused: with
  // only 1 and 101 present the answer is 102.
  while (number + kCoarseStep <= kMaxPrintFileNumber && FileExists(NumberedPath(base, number + kCoarseStep))) {
    number += kCoarseStep;
  }
  for (; number <= kMaxPrintFileNumber; ++number) {
    const OString candidate = NumberedPath(base, number);
    // An unclaimable name ends the search too, as a cause such as a missing directory would repeat
    // for each number up to the limit. The returned path is therefore no proof that the file
    // exists.
    if (ClaimFile(candidate) != Claim::kTaken) {
      path = candidate;
      return number;
    }
  }
  return -1;
}

bool InsertFileNumber(PrintFileList& printFiles, RecordFNNode* node) {
  if (node == nullptr) return false;
  const INT32 number = node->number;
  if (number < PrintFileList::kMinRemembered) return false;
  RecordFNNode* tail = printFiles.nodes.GetTail();
  // With 100 names and a tail of 12, number 12 is refused while 13 goes in and pushes the tail
  // out. The new node is thus never the one deleted below.
  if (printFiles.count >= PrintFileList::kMaxRemembered && tail != nullptr && number <= tail->number) return false;
  RecordFNNode* above = tail;
  while (above != nullptr && above->number <= number) above = printFiles.nodes.GetPrev(above);
  if (above == nullptr) {
    printFiles.nodes.AddHead(node);
  } else {
    printFiles.nodes.InsertAfter(node, above);
  }
  ++printFiles.count;
  if (printFiles.count > PrintFileList::kMaxRemembered) {
    delete printFiles.nodes.GetTail();
    --printFiles.count;
  }
  return true;
}

OString PrintFileList::MakeSafeFileName(const OString& text) {
  const int length = text.GetLength();
  if (length == 0) return text;
  std::vector<WCHAR> units(text.GetWide(), text.GetWide() + length);
  for (WCHAR& unit : units) {
    if (IsNameBreaker(unit)) unit = '_';
  }
  OString result;
  // Tested after the replacement: "CON:" has become "CON_" and needs no prefix, while "nul.txt"
  // becomes "_nul.txt".
  if (IsReservedDeviceName(units.data(), length)) units.insert(units.begin(), WCHAR('_'));
  result.Assign(units.data(), units.size());
  return result;
}

bool ChoosePrintFilePath(PrintFileList& printFiles, const OString& directory, const OString& baseName, bool overwrite,
                         OString& path, OEventLog* log) {
  path = OString();
  if (directory.IsEmpty()) {
    if (log != nullptr) {
      log->Log(OString("ChoosePrintFilePath: Print code recording is on but \"Logging/Directory\" is empty; the job is "
                       "not recorded"),
               0x40000000);
    }
    return false;
  }
  CreateDirectoryRecursive(directory);
  if (!overwrite) return GetUniqueFileName(printFiles, directory, baseName, path);
  // Overwriting uses one fixed name, which is neither created nor looked up here, and leaves the
  // list alone.
  path = directory;
  path += TEXT("\\");
  path += baseName;
  path += TEXT(".prn");
  return true;
}
