// Linux stand-in: version resources (version.dll).
#include "platform/posix/version.h"

#include <cstring>
#include <string>

#include "platform/posix/base.h"
#include "platform/posix/files.h"

namespace {

// Finds values in an in-memory version block by walking its tree of nodes. VerQueryValueW parses
// the root with ParseNode, then for each path part scans the current node's children with SameKey
// and steps down to the first match. A Node points into the caller's block, so a returned value is
// usable only while that block exists. The two file queries read no resource and fail with an
// error that depends on whether the file is there.
struct Node {
  const BYTE* start;
  WORD length;
  WORD valueLength;
  WORD type;
  std::u16string key;
  const BYTE* value;
  const BYTE* children;
  const BYTE* end;
};

// Rounds up to a multiple of 4: 10 becomes 12, while 12 stays 12.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

// Copies the bytes because the pointer may not be aligned for a WORD.
WORD ReadWord(const BYTE* p) {
  WORD w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Parses the node at `at` within [base, limit); false when it does not fit.
bool ParseNode(const BYTE* base, const BYTE* at, const BYTE* limit, Node& node) {
  if (at + 6 > limit) return false;
  node.start = at;
  node.length = ReadWord(at);
  node.valueLength = ReadWord(at + 2);
  node.type = ReadWord(at + 4);
  // The lower bound also keeps the sibling scan moving, since a node of length 0 would lead back
  // to itself.
  if (node.length < 6 || at + node.length > limit) return false;
  node.end = at + node.length;
  node.key.clear();
  const BYTE* p = at + 6;
  for (;;) {
    if (p + 2 > node.end) return false;
    const char16_t c = static_cast<char16_t>(ReadWord(p));
    p += 2;
    if (c == 0) break;
    node.key += c;
  }
  // Padding is counted from the start of the block, not from the memory address. In a root node
  // with a one-letter key, the text ends at 6 + 4 = 10 and the value starts at 12.
  p = base + Align4(static_cast<size_t>(p - base));
  node.value = p;
  // Type 1 is text, whose valueLength counts UTF-16 units; other types count bytes.
  const size_t valueBytes = node.type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
  if (p + valueBytes > node.end) return false;
  node.children = base + Align4(static_cast<size_t>(p + valueBytes - base));
  // A node's length may leave out the padding after its value; clamping then gives an empty child
  // range.
  if (node.children > node.end) node.children = node.end;
  return true;
}

bool SameKey(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

}  // namespace

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const BYTE* base = static_cast<const BYTE*>(pBlock);
  const WORD total = ReadWord(base);
  Node node;
  if (!ParseNode(base, base, base + total, node)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string path(lpSubBlock);
  size_t i = 0;
  // Separators are skipped in runs, so a path of only backslashes, or an empty one, stays at the
  // root.
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '\\' || path[i] == '/')) ++i;
    if (i >= path.size()) break;
    size_t j = i;
    while (j < path.size() && path[j] != '\\' && path[j] != '/') ++j;
    const std::u16string part = path.substr(i, j - i);
    i = j;
    const BYTE* child = node.children;
    bool found = false;
    Node next;
    // A child that does not parse ends the scan, and the part is reported as not found.
    while (child + 6 <= node.end && ParseNode(base, child, node.end, next)) {
      if (SameKey(next.key, part)) {
        found = true;
        break;
      }
      // A node's length does not cover the padding before its next sibling, so the step is aligned
      // again.
      child = base + Align4(static_cast<size_t>(next.end - base));
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
    node = next;
  }
  if (node.valueLength == 0) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *lplpBuffer = const_cast<BYTE*>(node.value);
  *puLen = node.valueLength;
  return TRUE;
}

namespace {

// A null path counts as a missing file.
DWORD NoVersionResource(LPCWSTR path) {
  DWORD attributes = path != nullptr ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
  return attributes == INVALID_FILE_ATTRIBUTES ? ERROR_FILE_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle != nullptr) *lpdwHandle = 0;
  SetLastError(NoVersionResource(lptstrFilename));
  return 0;
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD, LPVOID) {
  SetLastError(NoVersionResource(lptstrFilename));
  return FALSE;
}
