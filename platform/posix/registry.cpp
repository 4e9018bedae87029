// Linux stand-in: the registry's tree and the Win32 calls on it. See registry.h for what it promises;
// the registry file is in registry_file.cpp, the test controls in registry_controls.cpp.
#include "platform/posix/registry.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/registry_internal.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvole_posix::registry {

// Upper-cases unit by unit, so the length stays the same. This form is the key of children and the
// compare key of values: a lookup with an unfolded name misses.
std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = tarvole_posix::UpperCaseUnit(c);
  return out;
}

// Null becomes the empty name, so a null and an empty value name reach the same value.
std::u16string FromWide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

// The hive names and the registry file are ASCII; each byte of the file stands for the unit of the
// same value.
std::u16string Widen(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  // Where char is signed, byte 0xE9 would widen to 0xFFE9 without the unsigned step; with it the
  // unit is 0x00E9.
  for (char c : s) out += char16_t(static_cast<unsigned char>(c));
  return out;
}

std::string ToUtf8(const std::u16string& s) { return tarvole_posix::Utf16ToUtf8(s.data(), s.size()); }

FILETIME Now() {
  auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // FILETIME counts steps of 100 ns from 1601, the clock gives nanoseconds from 1970: hence the
  // division by 100 and the fixed offset. The halves are then split, low 32 bits first.
  uint64_t t = uint64_t(since1970 / 100) + 116444736000000000ull;
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

// The one state shared by all calls. C++ runs the initialiser of a local static once even when
// threads race here. This neither locks nor loads, so callers go through Lock before they touch
// the tree.
State& S() {
  // Never destroyed: threads and atexit handlers may still reach the registry late in shutdown.
  static State* state = new State;
  return *state;
}

// Marks a whole subtree. Open handles can keep a node alive after its parent is freed, so the raw
// parent pointer is cleared. From then on DisplayPath can no longer name the node.
void MarkDeleted(Node* node) {
  node->deleted = true;
  node->parent = nullptr;
  for (auto& child : node->children) MarkDeleted(child.second.get());
}

// The caller must know that the name is absent: emplace keeps an entry that is already there, and
// the pointer returned would then belong to a node nobody owns. The raw pointer is taken before
// the move empties the shared one.
Node* AddChild(Node* parent, const std::u16string& name) {
  auto node = std::make_shared<Node>();
  node->name = name;
  node->parent = parent;
  node->hive = parent->hive;
  node->lastWrite = Now();
  Node* raw = node.get();
  parent->children.emplace(Fold(name), std::move(node));
  // A new subkey counts as a write to its parent, with the very same time.
  parent->lastWrite = raw->lastWrite;
  return raw;
}

std::vector<std::u16string> SplitPath(const std::u16string& path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // The last name has no separator behind it, so the loop has not stored it yet.
  parts.push_back(part);
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // trailing separators
  return parts;
}

// Splits a subkey argument into names. Windows refuses a leading separator and empty names.
LONG ParseSubKey(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  // Success with no parts means the key itself; OpenPath and RegCreateKeyExW then stay on the node
  // they started from.
  parts->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  // This test is needed besides the loop below: a lone separator splits into empty names that
  // SplitPath drops as trailing, and would otherwise pass as the key itself.
  if (subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  *parts = SplitPath(subKey);
  for (auto& p : *parts)
    if (p.empty()) return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

// Builds fresh hives in place of the present ones, then adds the starting keys. It takes no lock
// itself.
void CreateBaseline(State& s) {
  for (int i = 0; i < kHiveCount; ++i) {
    // Handles may still share nodes of the old tree. Marked here, they answer ERROR_KEY_DELETED
    // instead of changing keys that no path reaches any more.
    if (s.hives[i]) MarkDeleted(s.hives[i].get());
    s.hives[i] = std::make_shared<Node>();
    s.hives[i]->hive = i;
    s.hives[i]->lastWrite = Now();
  }
  // The number is the index into hives, the last digit of the predefined handle: 2 for
  // HKEY_LOCAL_MACHINE (0x80000002), 1 for HKEY_CURRENT_USER, 3 for HKEY_USERS.
  const std::pair<int, const char16_t*> baseline[] = {
      {2, u"SOFTWARE"},
      {2, u"HARDWARE"},
      {2, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors"},
      {2, u"SYSTEM\\CurrentControlSet\\Control\\Print\\Printers"},
      {2, u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application"},
      {2, u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\System"},
      {1, u"Software"},
      {3, u".DEFAULT"},
  };
  for (auto& [hive, path] : baseline) {
    Node* node = s.hives[hive].get();
    for (auto& part : SplitPath(path)) {
      // Levels shared by several paths, such as SYSTEM\CurrentControlSet, are made by the first
      // and reused by the rest. AddChild relies on this look first.
      Node* child = node->FindChild(Fold(part));
      node = child ? child : AddChild(node, part);
    }
  }
}

// Collects names from the key up to its hive, then writes them in reverse behind the hive's name.
// The pointers refer to names inside the nodes, so the tree must not change meanwhile.
std::u16string DisplayPath(const Node* node) {
  std::vector<const std::u16string*> names;
  const Node* n = node;
  // Stops at the node without a parent, so a hive's own name field is never used; its text comes
  // from kHiveNames.
  for (; n->parent; n = n->parent) names.push_back(&n->name);
  std::u16string out = Widen(kHiveNames[n->hive]);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += u'\\';
    out += **it;
  }
  return out;
}

// The first entry with this path wins. Both sides are compared as they are, so the stored paths
// must be folded display paths too.
LONG InjectedFailure(const std::vector<Failure>& failures, const std::u16string& foldedPath) {
  for (auto& f : failures)
    if (f.path == foldedPath) return f.error;
  return ERROR_SUCCESS;
}

// A deleted node has lost its parent and would read as a bare hive name, so it matches no failure.
// The test for an empty list spares building the path on each call.
LONG InjectedFailure(const std::vector<Failure>& failures, const Node* node) {
  if (failures.empty() || node->deleted) return ERROR_SUCCESS;
  return InjectedFailure(failures, Fold(DisplayPath(node)));
}

// Splits a full path such as HKEY_USERS\.DEFAULT into the hive index and the names below it. The
// first name is folded but the entry of kHiveNames is not, so only upper-case entries can match.
// On failure names may already be changed and hive is not set.
bool ParseDisplayPath(LPCWSTR keyPath, int* hive, std::vector<std::u16string>* names) {
  *names = SplitPath(FromWide(keyPath));
  if (names->empty()) return false;
  std::u16string root = Fold(names->front());
  names->erase(names->begin());
  for (int i = 0; i < kHiveCount; ++i) {
    if (root == Widen(kHiveNames[i])) {
      *hive = i;
      return true;
    }
  }
  return false;
}

// Null stands for a malformed path, an unknown hive and a missing key alike. The pointer is the
// tree's own and good only while the lock is held.
Node* FindDisplayPath(State& s, LPCWSTR keyPath) {
  int hive;
  std::vector<std::u16string> names;
  if (!ParseDisplayPath(keyPath, &hive, &names)) return nullptr;
  Node* node = s.hives[hive].get();
  for (auto& name : names) {
    node = node->FindChild(Fold(name));
    if (!node) return nullptr;
  }
  return node;
}

// Takes the mutex and, on first use, loads the tree before anyone sees it. The caller keeps the
// lock by keeping the returned object. The mutex is not recursive, so a call that holds it must
// not enter another one that locks.
std::unique_lock<std::mutex> Lock(State& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.started) {
    s.started = true;
    Load(s);
  }
  return lock;
}

}  // namespace tarvole_posix::registry

using namespace tarvole_posix::registry;

namespace {

// ---- handles --------------------------------------------------------------------------------

int PredefinedHive(HKEY key) {
  // The handle values are 32-bit numbers sign-extended to pointer width: 0x80000002 is
  // 0xFFFFFFFF80000002 on 64 bits and gives index 2. The same number widened with zeros is not
  // recognised.
  auto v = uintptr_t(key);
  for (int i = 0; i < kHiveCount; ++i)
    if (v == uintptr_t(intptr_t(int32_t(0x80000000u + unsigned(i))))) return i;
  return -1;
}

// Replaces generic rights with the registry's own, so that later checks can compare plain bits:
// GENERIC_READ | KEY_SET_VALUE becomes KEY_READ | KEY_SET_VALUE. The WOW64 bits choose a view, not
// a right, and are dropped.
REGSAM MapAccess(REGSAM sam) {
  REGSAM access =
      sam & ~REGSAM(KEY_WOW64_RES | MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (sam & (MAXIMUM_ALLOWED | GENERIC_ALL)) access |= KEY_ALL_ACCESS;
  if (sam & (GENERIC_READ | GENERIC_EXECUTE)) access |= KEY_READ;
  if (sam & GENERIC_WRITE) access |= KEY_WRITE;
  return access;
}

// The key behind a handle, and the rights the handle was opened with.
LONG Resolve(State& s, HKEY key, Node** node, REGSAM* access) {
  // Predefined keys come first because they have no entry in the handle table; they carry full
  // access.
  int hive = PredefinedHive(key);
  if (hive >= 0) {
    *node = s.hives[hive].get();
    *access = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  auto it = s.handles.find(uintptr_t(key));
  if (!key || it == s.handles.end()) return ERROR_INVALID_HANDLE;
  *node = it->second.node.get();
  *access = it->second.access;
  // The handle shares ownership of its node, so the flag can still be read after the key has left
  // the tree.
  return (*node)->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Resolves a handle that must carry `right` for the call.
LONG ResolveFor(State& s, HKEY key, REGSAM right, Node** node) {
  REGSAM access;
  LONG rc = Resolve(s, key, node, &access);
  if (rc != ERROR_SUCCESS) return rc;
  // Every bit of the right must be present, not just one of them.
  return (access & right) == right ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Finds the owning pointer for a raw one, so that a handle can share ownership. A node with a
// parent is owned by the parent's map. One without is a hive, or a deleted key that some handle
// still holds; if neither is found the result is null.
std::shared_ptr<Node> Shared(State& s, Node* node) {
  if (!node->parent) {
    for (auto& h : s.hives)
      if (h.get() == node) return h;
    for (auto& [value, handle] : s.handles)
      if (handle.node.get() == node) return handle.node;
    return nullptr;
  }
  return node->parent->children.at(Fold(node->name));
}

HKEY NewHandle(State& s, Node* node, REGSAM access) {
  // Values count upwards and a closed one is not handed out again, so using a handle after
  // RegCloseKey gives ERROR_INVALID_HANDLE instead of reaching another key.
  uintptr_t value = s.nextHandle;
  s.nextHandle += 4;
  s.handles[value] = Handle{Shared(s, node), MapAccess(access)};
  return HKEY(value);
}

// Keys directly below HKEY_LOCAL_MACHINE and HKEY_USERS are hives of their own on Windows: none can
// be created or deleted there.
bool IsHiveLevel(const Node* parent) { return !parent->parent && (parent->hive == 2 || parent->hive == 3); }

// Walks from the handle's key down the names without creating anything. The rights of the starting
// handle are not compared here, and result is written only on success.
LONG OpenPath(State& s, HKEY key, LPCWSTR subKey, Node** result) {
  Node* node;
  REGSAM access;
  LONG rc = Resolve(s, key, &node, &access);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> parts;
  rc = ParseSubKey(subKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  for (auto& part : parts) {
    node = node->FindChild(Fold(part));
    if (!node) return ERROR_FILE_NOT_FOUND;
  }
  *result = node;
  return ERROR_SUCCESS;
}

// Copies value data to a caller's buffer of `room` bytes. A text stored without its terminator gets
// one after the data when the buffer has room for it, as Windows does; the size reported stays that
// of the data, and with no room the text stays unterminated.
void CopyData(const Value& v, LPBYTE out, DWORD room) {
  // The caller has already made sure that room is at least size; only the extra terminator is
  // checked here.
  size_t size = v.data.size();
  if (size) std::memcpy(out, v.data.data(), size);
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return;
  // Looks at the last whole 16-bit unit: with 6 bytes it is bytes 4 and 5, and with 7 bytes still
  // 4 and 5. Data under 2 bytes counts as unterminated.
  bool terminated = size >= 2 && v.data[(size / 2 - 1) * 2] == 0 && v.data[(size / 2 - 1) * 2 + 1] == 0;
  if (!terminated && room >= size + 2) {
    out[size] = 0;
    out[size + 1] = 0;
  }
}

// Needs space for one unit more than the name has; the callers check that beforehand.
void CopyName(const std::u16string& name, LPWSTR out) {
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
}

void Touch(Node* node) { node->lastWrite = Now(); }

// The SDDL text of a descriptor from ConvertStringSecurityDescriptorToSecurityDescriptorW, and
// whether its access list is marked protected ("D:P...").
bool RegistryDescriptorSddl(PSECURITY_DESCRIPTOR descriptor, std::u16string* sddl, bool* isProtected) {
  if (!tarvole_posix::ReadSecurityDescriptorSddl(descriptor, sddl) || sddl->empty()) return false;
  size_t d = sddl->find(u"D:");
  *isProtected = false;
  if (d != std::u16string::npos) {
    // The flags of the list stand between D: and the first parenthesis. In D:PAI(A;;KA;;;SY) the P
    // counts, while letters inside an entry are not looked at.
    for (size_t i = d + 2; i < sddl->size() && (*sddl)[i] != u'('; ++i)
      if ((*sddl)[i] == u'P') *isProtected = true;
  }
  return true;
}

}  // namespace

// ---- the Win32 calls ------------------------------------------------------------------------

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = OpenPath(s, hKey, lpSubKey, &node);
  if (rc != ERROR_SUCCESS) return rc;
  // Asked after the path is found, so a missing key still reports ERROR_FILE_NOT_FOUND, and before
  // a handle exists, so a failure leaves no entry in the table.
  rc = InjectedFailure(s.openFailures, node);
  if (rc != ERROR_SUCCESS) return rc;
  *phkResult = NewHandle(s, node, samDesired);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegOpenKeyW(HKEY hKey, LPCWSTR lpSubKey, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  if (!lpSubKey || !*lpSubKey) {
    // The old call hands back the handle it was given.
    State& s = S();
    auto lock = Lock(s);
    Node* node;
    REGSAM access;
    // No new handle is made in this case, so closing the result closes hKey itself.
    LONG rc = Resolve(s, hKey, &node, &access);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
  }
  // The lock above ended with its block; RegOpenKeyExW takes the mutex again.
  return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  // Null is refused, but an empty name is allowed and opens the key behind hKey.
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  REGSAM access;
  LONG rc = Resolve(s, hKey, &node, &access);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<std::u16string> parts;
  rc = ParseSubKey(lpSubKey, &parts);
  if (rc != ERROR_SUCCESS) return rc;
  // Goes down as far as the path exists. With A\B\C and only A present, existing ends at 1, node
  // is A, and B and C remain to be made.
  size_t existing = 0;
  for (; existing < parts.size(); ++existing) {
    Node* child = node->FindChild(Fold(parts[existing]));
    if (!child) break;
    node = child;
  }
  bool creating = existing < parts.size();
  std::u16string path = Fold(DisplayPath(node));
  if (creating) {
    // The right is asked of hKey, and only when something is missing; opening existing keys does
    // not need it. A new name directly under HKEY_LOCAL_MACHINE is refused, one under its SOFTWARE
    // key is not.
    if (!(access & KEY_CREATE_SUB_KEY) || IsHiveLevel(node)) return ERROR_ACCESS_DENIED;
    // Every missing level is tested by its future path before the first one is added, so a failure
    // never leaves half a path behind.
    for (size_t i = existing; i < parts.size(); ++i) {
      path += u'\\';
      path += Fold(parts[i]);
      rc = InjectedFailure(s.writeFailures, path);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }
  rc = InjectedFailure(s.openFailures, path);
  if (rc != ERROR_SUCCESS) return rc;
  // Each new key becomes the parent of the next.
  for (size_t i = existing; i < parts.size(); ++i) node = AddChild(node, parts[i]);
  // Applies to the last key of the path, and only when it is new: levels made on the way get none,
  // and an existing key keeps what it has. A descriptor that cannot be read does not fail the
  // call.
  if (creating && lpSecurityAttributes && lpSecurityAttributes->lpSecurityDescriptor) {
    std::u16string sddl;
    bool isProtected = false;
    if (RegistryDescriptorSddl(lpSecurityAttributes->lpSecurityDescriptor, &sddl, &isProtected)) {
      node->hasSecurity = true;
      node->sddl = sddl;
      node->isProtected = isProtected;
    }
  }
  *phkResult = NewHandle(s, node, samDesired);
  if (lpdwDisposition) *lpdwDisposition = creating ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  // Saved last, so that the security set above is included. Merely opening a key saves nothing.
  if (creating) Save(s);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (PredefinedHive(hKey) >= 0) return ERROR_SUCCESS;
  State& s = S();
  auto lock = Lock(s);
  // Does not go through Resolve, because a handle to a deleted key must still be closable. Erasing
  // it gives up its share of the node.
  return s.handles.erase(uintptr_t(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegFlushKey(HKEY hKey) {
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  REGSAM access;
  LONG rc = Resolve(s, hKey, &node, &access);
  if (rc == ERROR_SUCCESS) Save(s);
  return rc;
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                                LPDWORD lpcbData) {
  // A buffer without a size cannot be used, but a size without a buffer is a valid question for
  // the length.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_QUERY_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  const Value* v = node->FindValue(Fold(FromWide(lpValueName)));
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = DWORD(v->data.size());
  // The type has been delivered by now and the needed size is reported, but no data is copied.
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  // The room must be read before the size overwrites it. An unterminated text of 6 bytes in a
  // buffer of 10 gets zeros at bytes 6 and 7, and the caller is still told 6.
  if (lpData) CopyData(*v, lpData, *lpcbData);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // Null with a count of zero is valid and stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_SET_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  // Asked before anything changes, so a failure leaves both the old data and the list of values
  // alone.
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string name = FromWide(lpValueName);
  std::u16string folded = Fold(name);
  Value* v = node->FindValue(folded);
  if (!v) {
    // Appending gives the creation order that RegEnumValueW shows; an existing value keeps its
    // place and spelling. The append may move the vector's elements, so the pointer is taken
    // afterwards. REG_NONE is replaced below.
    node->values.push_back(Value{name, folded, REG_NONE, {}});
    v = &node->values.back();
  }
  // Exactly the cbData bytes the caller hands over, strings too: the caller counts the terminator,
  // and a text counted without one is stored unterminated. Nothing past cbData is ever read.
  v->type = dwType;
  v->data.assign(lpData, lpData + cbData);
  Touch(node);
  Save(s);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_SET_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string folded = Fold(FromWide(lpValueName));
  for (auto it = node->values.begin(); it != node->values.end(); ++it) {
    if (it->folded != folded) continue;
    // Asked only once the value is found, so a missing one reports ERROR_FILE_NOT_FOUND even where
    // writes are set to fail.
    rc = InjectedFailure(s.writeFailures, node);
    if (rc != ERROR_SUCCESS) return rc;
    node->values.erase(it);
    Touch(node);
    Save(s);
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  // An empty name resolves to the key behind hKey, which is then the one to be deleted.
  LONG rc = OpenPath(s, hKey, lpSubKey, &node);
  if (rc != ERROR_SUCCESS) return rc;
  // A key with subkeys, a hive and a key at hive level cannot go.
  if (!node->children.empty() || !node->parent || IsHiveLevel(node->parent)) return ERROR_ACCESS_DENIED;
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return rc;
  // Read now because MarkDeleted clears it. The shared copy below is needed too: the erase may
  // drop the last other owner, and the node is still used after it.
  Node* parent = node->parent;
  auto keep = parent->children.at(Fold(node->name));  // handles may still hold it
  parent->children.erase(Fold(node->name));
  MarkDeleted(node);
  Touch(parent);
  Save(s);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_ENUMERATE_SUB_KEYS, &node);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= node->children.size()) return ERROR_NO_MORE_ITEMS;
  auto it = node->children.begin();
  // The index is a position in the present order, not a lasting number: once key 0 is deleted, the
  // former key 1 answers to 0.
  std::advance(it, dwIndex);
  const Node* child = it->second.get();
  // The size going in counts the terminator, the one coming out does not: System needs 7 and
  // reports 6. When it is too small the size is left as it was.
  if (*lpcchName < child->name.size() + 1) return ERROR_MORE_DATA;
  CopyName(child->name, lpName);
  *lpcchName = DWORD(child->name.size());
  // No class is kept for keys, so the answer is an empty text of length 0.
  if (lpcchClass) {
    if (lpClass && *lpcchClass) lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = child->lastWrite;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
  // cchName is this call's own copy; the length written back to it is dropped.
  return RegEnumKeyExW(hKey, dwIndex, lpName, &cchName, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                             LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_QUERY_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  if (dwIndex >= node->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = node->values[dwIndex];
  if (*lpcchValueName < v.name.size() + 1) return ERROR_MORE_DATA;
  CopyName(v.name, lpValueName);
  *lpcchValueName = DWORD(v.name.size());
  if (lpType) *lpType = v.type;
  if (!lpcbData) return ERROR_SUCCESS;
  DWORD size = DWORD(v.data.size());
  // Unlike the ERROR_MORE_DATA for a short name, this one comes after the name and type have been
  // delivered, and it reports the size needed.
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData) CopyData(v, lpData, *lpcbData);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                                LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                                PFILETIME lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_QUERY_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  // Name lengths are in 16-bit units without terminator, so a caller adds one for its buffer; data
  // is in bytes. A key without subkeys or values leaves them at 0.
  DWORD maxSubKey = 0, maxValueName = 0, maxValue = 0;
  for (auto& child : node->children) maxSubKey = std::max(maxSubKey, DWORD(child.second->name.size()));
  for (auto& v : node->values) {
    maxValueName = std::max(maxValueName, DWORD(v.name.size()));
    maxValue = std::max(maxValue, DWORD(v.data.size()));
  }
  if (lpcchClass) {
    if (lpClass && *lpcchClass) lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (lpcSubKeys) *lpcSubKeys = DWORD(node->children.size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSubKey;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = DWORD(node->values.size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxValueName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxValue;
  // Worked out from the length of the recorded text: 10 units report 60, and a key with no text
  // reports 20.
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 20 + DWORD(node->sddl.size() * 4);
  if (lpftLastWriteTime) *lpftLastWriteTime = node->lastWrite;
  return ERROR_SUCCESS;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted) {
  std::u16string sddl;
  // A null descriptor leaves the text empty and ends in ERROR_INVALID_SECURITY_DESCR, but missing
  // output pointers are reported first.
  if (pSecurityDescriptor) tarvole_posix::ReadSecurityDescriptorSddl(pSecurityDescriptor, &sddl);
  if (!lpbDaclPresent || !pDacl || !lpbDaclDefaulted) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (sddl.empty()) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return FALSE;
  }
  // The access list is the descriptor's own: SetSecurityInfo reads it back from there.
  bool present = sddl.find(u"D:") != std::u16string::npos;
  *lpbDaclPresent = present;
  *pDacl = present ? static_cast<PACL>(pSecurityDescriptor) : nullptr;
  *lpbDaclDefaulted = FALSE;
  // A descriptor without an access list is a success too, with present set to FALSE and a null
  // list.
  return TRUE;
}

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID, PSID,
                             PACL pDacl, PACL) {
  if (ObjectType != SE_REGISTRY_KEY && ObjectType != SE_REGISTRY_WOW64_32KEY && ObjectType != SE_REGISTRY_WOW64_64KEY)
    return ERROR_INVALID_PARAMETER;
  // Requests without the access list bit succeed with no effect, before the handle is even looked
  // up.
  if (!(SecurityInfo & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  std::u16string sddl;
  bool fromDescriptor = false;
  if (pDacl) {
    // The pointer is read as a descriptor, not as an ACL structure, so it must be one that
    // GetSecurityDescriptorDacl gave out. The descriptor's whole text is recorded.
    if (!tarvole_posix::ReadSecurityDescriptorSddl(static_cast<PSECURITY_DESCRIPTOR>(pDacl), &sddl) || sddl.empty())
      return ERROR_INVALID_ACL;
    fromDescriptor = true;
  }
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  // KEY_ALL_ACCESS includes this right, KEY_WRITE does not.
  LONG rc = ResolveFor(s, HKEY(handle), WRITE_DAC, &node);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
  // Here protection follows the flags of the call, not a P in the text as in RegCreateKeyExW. With
  // both flags protected wins; with neither the key keeps its state.
  bool wasProtected = node->isProtected;
  node->hasSecurity = true;
  // Without an access list the key is open to everyone.
  node->sddl = fromDescriptor ? sddl : std::u16string(u"D:NO_ACCESS_CONTROL");
  if (SecurityInfo & PROTECTED_DACL_SECURITY_INFORMATION)
    node->isProtected = true;
  else if (SecurityInfo & UNPROTECTED_DACL_SECURITY_INFORMATION)
    node->isProtected = false;
  else
    node->isProtected = wasProtected;
  Save(s);
  return ERROR_SUCCESS;
}
