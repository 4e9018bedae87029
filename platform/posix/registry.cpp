// Linux stand-in: the registry. See registry.h for what it promises.
#include "platform/posix/registry.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/testing/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kHiveCount = 4;
const char* const kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                            "HKEY_USERS"};

// Upper-case folding as the registry compares names: ASCII and the common alphabets of the BMP.
char16_t Upper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 0x20) : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return char16_t(c & ~1u);
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : char16_t(c - 1);
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return char16_t(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return char16_t(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return char16_t(c - 0x50);
  if (c >= 0xFF41 && c <= 0xFF5A) return char16_t(c - 0x20);
  return c;
}

std::u16string Fold(const std::u16string& s) {
  std::u16string out(s);
  for (auto& c : out) c = Upper(c);
  return out;
}

std::u16string FromWide(LPCWSTR s) { return s ? std::u16string(s) : std::u16string(); }

std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp;
    int n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else {
      cp = c & 0x07;
      n = 4;
    }
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

FILETIME Now() {
  // 100 ns units since 1601-01-01, as Windows keeps key times.
  auto since1970 =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  uint64_t t = uint64_t(since1970 / 100) + 116444736000000000ull;
  return FILETIME{DWORD(t), DWORD(t >> 32)};
}

struct Value {
  std::u16string name;
  std::u16string folded;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

struct Node {
  std::u16string name;
  Node* parent = nullptr;  // null for a hive root and for a deleted key
  int hive = -1;
  bool deleted = false;
  FILETIME lastWrite{};
  std::map<std::u16string, std::shared_ptr<Node>> children;  // by folded name: Windows' order
  std::vector<Value> values;                                 // creation order
  bool hasSecurity = false;
  std::u16string sddl;
  bool isProtected = false;

  Value* FindValue(const std::u16string& folded) {
    for (auto& v : values)
      if (v.folded == folded) return &v;
    return nullptr;
  }
  Node* FindChild(const std::u16string& folded) {
    auto it = children.find(folded);
    return it == children.end() ? nullptr : it->second.get();
  }
};

struct Handle {
  std::shared_ptr<Node> node;
  REGSAM access = 0;
};

struct Failure {
  std::u16string path;  // folded display path
  LONG error;
};

struct State {
  std::mutex mutex;
  bool started = false;
  std::shared_ptr<Node> hives[kHiveCount];
  std::unordered_map<uintptr_t, Handle> handles;
  uintptr_t nextHandle = 0x1000;
  std::vector<Failure> openFailures;
  std::vector<Failure> writeFailures;
};

State& S() {
  // Never destroyed: threads and atexit handlers may still reach the registry late in shutdown.
  static State* state = new State;
  return *state;
}

void MarkDeleted(Node* node) {
  node->deleted = true;
  node->parent = nullptr;
  for (auto& child : node->children) MarkDeleted(child.second.get());
}

Node* AddChild(Node* parent, const std::u16string& name) {
  auto node = std::make_shared<Node>();
  node->name = name;
  node->parent = parent;
  node->hive = parent->hive;
  node->lastWrite = Now();
  Node* raw = node.get();
  parent->children.emplace(Fold(name), std::move(node));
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
  parts.push_back(part);
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // trailing separators
  return parts;
}

// Splits a subkey argument into names. Windows refuses a leading separator and empty names.
LONG ParseSubKey(LPCWSTR subKey, std::vector<std::u16string>* parts) {
  parts->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  if (subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  *parts = SplitPath(subKey);
  for (auto& p : *parts)
    if (p.empty()) return ERROR_BAD_PATHNAME;
  return ERROR_SUCCESS;
}

void CreateBaseline(State& s) {
  for (int i = 0; i < kHiveCount; ++i) {
    if (s.hives[i]) MarkDeleted(s.hives[i].get());
    s.hives[i] = std::make_shared<Node>();
    s.hives[i]->hive = i;
    s.hives[i]->lastWrite = Now();
  }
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
      Node* child = node->FindChild(Fold(part));
      node = child ? child : AddChild(node, part);
    }
  }
}

std::u16string DisplayPath(const Node* node) {
  std::vector<const std::u16string*> names;
  const Node* n = node;
  for (; n->parent; n = n->parent) names.push_back(&n->name);
  std::u16string out = FromUtf8(kHiveNames[n->hive]);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += u'\\';
    out += **it;
  }
  return out;
}

LONG InjectedFailure(const std::vector<Failure>& failures, const std::u16string& foldedPath) {
  for (auto& f : failures)
    if (f.path == foldedPath) return f.error;
  return ERROR_SUCCESS;
}

LONG InjectedFailure(const std::vector<Failure>& failures, const Node* node) {
  if (failures.empty() || node->deleted) return ERROR_SUCCESS;
  return InjectedFailure(failures, Fold(DisplayPath(node)));
}

// The display path as names: the hive number, then the key names. False for an unknown hive.
bool ParseDisplayPath(LPCWSTR keyPath, int* hive, std::vector<std::u16string>* names) {
  *names = SplitPath(FromWide(keyPath));
  if (names->empty()) return false;
  std::u16string root = Fold(names->front());
  names->erase(names->begin());
  for (int i = 0; i < kHiveCount; ++i) {
    if (root == FromUtf8(kHiveNames[i])) {
      *hive = i;
      return true;
    }
  }
  return false;
}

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

// ---- the registry file ----------------------------------------------------------------------

const char* RegistryFile() {
  const char* file = getenv("TARVOLE_REGISTRY_FILE");
  return (file && *file) ? file : nullptr;
}

// A name in the file: printable ASCII stays, everything else (blank and '%' included) as %XXXX.
std::string EscapeName(const std::u16string& name) {
  std::string out;
  for (char16_t c : name) {
    if (c > 0x20 && c < 0x7F && c != u'%') {
      out += char(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "%%%04X", unsigned(c));
      out += buf;
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool UnescapeName(const std::string& text, std::u16string* name) {
  name->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *name += char16_t((unsigned char)text[i]);
      continue;
    }
    if (i + 4 >= text.size()) return false;
    unsigned v = 0;
    for (int k = 1; k <= 4; ++k) {
      int d = HexDigit(text[i + k]);
      if (d < 0) return false;
      v = v * 16 + unsigned(d);
    }
    *name += char16_t(v);
    i += 4;
  }
  return true;
}

std::string HexBytes(const std::vector<BYTE>& data, const char* separator) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    if (i && *separator) out += separator;
    snprintf(buf, sizeof buf, "%02x", unsigned(data[i]));
    out += buf;
  }
  return out;
}

void WriteKey(std::ostream& out, const Node* node) {
  out << "K " << kHiveNames[node->hive];
  std::vector<const Node*> chain;
  for (const Node* n = node; n->parent; n = n->parent) chain.push_back(n);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) out << '\\' << EscapeName((*it)->name);
  out << '\n';
  if (node->hasSecurity) out << "S " << (node->isProtected ? 1 : 0) << " =" << EscapeName(node->sddl) << '\n';
  for (auto& v : node->values)
    out << "V " << v.type << " =" << EscapeName(v.name) << " :" << HexBytes(v.data, "") << '\n';
  for (auto& child : node->children) WriteKey(out, child.second.get());
}

// Holds the lock file of the registry file for the life of the object.
class FileLock {
 public:
  FileLock(const char* file, int operation) {
    std::string lockName = std::string(file) + ".lock";
    fd_ = open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, operation) != 0 && errno == EINTR) {
      }
    }
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes the whole tree; a reader under the shared lock sees either the old file or the new one.
void Save(State& s) {
  const char* file = RegistryFile();
  if (!file) return;
  std::ostringstream out;
  out << "TARVOLE-REGISTRY 1\n";
  for (auto& hive : s.hives) WriteKey(out, hive.get());
  std::string text = out.str();
  FileLock lock(file, LOCK_EX);
  std::string temp = std::string(file) + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok || rename(temp.c_str(), file) != 0) unlink(temp.c_str());
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

bool ParseBytes(const std::string& hex, std::vector<BYTE>* data) {
  data->clear();
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    data->push_back(BYTE(hi * 16 + lo));
  }
  return true;
}

// Loads the tree from the file into fresh hives. False when the file is there but malformed.
bool Load(State& s) {
  CreateBaseline(s);
  const char* file = RegistryFile();
  if (!file) return true;
  std::string text;
  {
    FileLock lock(file, LOCK_SH);
    std::ifstream in(file, std::ios::binary);
    if (!in) return access(file, F_OK) != 0;  // a missing file is a fresh machine
    std::ostringstream buf;
    buf << in.rdbuf();
    text = buf.str();
  }
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != "TARVOLE-REGISTRY 1") {
    CreateBaseline(s);
    return false;
  }
  Node* current = nullptr;
  bool ok = true;
  while (ok && std::getline(in, line)) {
    if (line.empty()) continue;
    auto f = Fields(line);
    if (f.size() == 2 && f[0] == "K") {
      int hive;
      std::vector<std::u16string> names;
      std::u16string path = FromUtf8(f[1]);
      if (!ParseDisplayPath(path.c_str(), &hive, &names)) {
        ok = false;
        break;
      }
      current = s.hives[hive].get();
      for (auto& escaped : names) {
        std::u16string name;
        if (!UnescapeName(ToUtf8(escaped), &name) || name.empty()) {
          ok = false;
          break;
        }
        Node* child = current->FindChild(Fold(name));
        current = child ? child : AddChild(current, name);
      }
    } else if (f.size() == 3 && f[0] == "S" && current && f[2][0] == '=') {
      current->hasSecurity = true;
      current->isProtected = f[1] == "1";
      ok = UnescapeName(f[2].substr(1), &current->sddl);
    } else if (f.size() == 4 && f[0] == "V" && current && f[2][0] == '=' && f[3][0] == ':') {
      Value v;
      v.type = DWORD(strtoul(f[1].c_str(), nullptr, 10));
      ok = UnescapeName(f[2].substr(1), &v.name) && ParseBytes(f[3].substr(1), &v.data);
      v.folded = Fold(v.name);
      if (ok) {
        if (Value* old = current->FindValue(v.folded))
          *old = std::move(v);
        else
          current->values.push_back(std::move(v));
      }
    } else {
      ok = false;
    }
  }
  if (!ok) CreateBaseline(s);
  return ok;
}

// Takes the lock and, on the first call in the process, builds the tree.
std::unique_lock<std::mutex> Lock(State& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  if (!s.started) {
    s.started = true;
    Load(s);
  }
  return lock;
}

// ---- handles --------------------------------------------------------------------------------

int PredefinedHive(HKEY key) {
  auto v = uintptr_t(key);
  for (int i = 0; i < kHiveCount; ++i)
    if (v == uintptr_t(intptr_t(int32_t(0x80000000u + unsigned(i))))) return i;
  return -1;
}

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
  return (*node)->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Resolves a handle that must carry `right` for the call.
LONG ResolveFor(State& s, HKEY key, REGSAM right, Node** node) {
  REGSAM access;
  LONG rc = Resolve(s, key, node, &access);
  if (rc != ERROR_SUCCESS) return rc;
  return (access & right) == right ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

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
  uintptr_t value = s.nextHandle;
  s.nextHandle += 4;
  s.handles[value] = Handle{Shared(s, node), MapAccess(access)};
  return HKEY(value);
}

// Keys directly below HKEY_LOCAL_MACHINE and HKEY_USERS are hives of their own on Windows: none can
// be created or deleted there.
bool IsHiveLevel(const Node* parent) { return !parent->parent && (parent->hive == 2 || parent->hive == 3); }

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
  size_t size = v.data.size();
  if (size) std::memcpy(out, v.data.data(), size);
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return;
  bool terminated = size >= 2 && v.data[(size / 2 - 1) * 2] == 0 && v.data[(size / 2 - 1) * 2 + 1] == 0;
  if (!terminated && room >= size + 2) {
    out[size] = 0;
    out[size + 1] = 0;
  }
}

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
    LONG rc = Resolve(s, hKey, &node, &access);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
  }
  return RegOpenKeyExW(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                               const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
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
  size_t existing = 0;
  for (; existing < parts.size(); ++existing) {
    Node* child = node->FindChild(Fold(parts[existing]));
    if (!child) break;
    node = child;
  }
  bool creating = existing < parts.size();
  std::u16string path = Fold(DisplayPath(node));
  if (creating) {
    if (!(access & KEY_CREATE_SUB_KEY) || IsHiveLevel(node)) return ERROR_ACCESS_DENIED;
    for (size_t i = existing; i < parts.size(); ++i) {
      path += u'\\';
      path += Fold(parts[i]);
      rc = InjectedFailure(s.writeFailures, path);
      if (rc != ERROR_SUCCESS) return rc;
    }
  }
  rc = InjectedFailure(s.openFailures, path);
  if (rc != ERROR_SUCCESS) return rc;
  for (size_t i = existing; i < parts.size(); ++i) node = AddChild(node, parts[i]);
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
  if (creating) Save(s);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
  if (PredefinedHive(hKey) >= 0) return ERROR_SUCCESS;
  State& s = S();
  auto lock = Lock(s);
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
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData) CopyData(*v, lpData, *lpcbData);
  *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, hKey, KEY_SET_VALUE, &node);
  if (rc != ERROR_SUCCESS) return rc;
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return rc;
  std::u16string name = FromWide(lpValueName);
  std::u16string folded = Fold(name);
  Value* v = node->FindValue(folded);
  if (!v) {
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
  LONG rc = OpenPath(s, hKey, lpSubKey, &node);
  if (rc != ERROR_SUCCESS) return rc;
  // A key with subkeys, a hive and a key at hive level cannot go.
  if (!node->children.empty() || !node->parent || IsHiveLevel(node->parent)) return ERROR_ACCESS_DENIED;
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return rc;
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
  std::advance(it, dwIndex);
  const Node* child = it->second.get();
  if (*lpcchName < child->name.size() + 1) return ERROR_MORE_DATA;
  CopyName(child->name, lpName);
  *lpcchName = DWORD(child->name.size());
  if (lpcchClass) {
    if (lpClass && *lpcchClass) lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = child->lastWrite;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, DWORD cchName) {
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
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 20 + DWORD(node->sddl.size() * 4);
  if (lpftLastWriteTime) *lpftLastWriteTime = node->lastWrite;
  return ERROR_SUCCESS;
}

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, LPBOOL lpbDaclPresent, PACL* pDacl,
                                      LPBOOL lpbDaclDefaulted) {
  std::u16string sddl;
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
  return TRUE;
}

DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID, PSID,
                             PACL pDacl, PACL) {
  if (ObjectType != SE_REGISTRY_KEY && ObjectType != SE_REGISTRY_WOW64_32KEY && ObjectType != SE_REGISTRY_WOW64_64KEY)
    return ERROR_INVALID_PARAMETER;
  if (!(SecurityInfo & DACL_SECURITY_INFORMATION)) return ERROR_SUCCESS;
  std::u16string sddl;
  bool fromDescriptor = false;
  if (pDacl) {
    if (!tarvole_posix::ReadSecurityDescriptorSddl(static_cast<PSECURITY_DESCRIPTOR>(pDacl), &sddl) || sddl.empty())
      return ERROR_INVALID_ACL;
    fromDescriptor = true;
  }
  State& s = S();
  auto lock = Lock(s);
  Node* node;
  LONG rc = ResolveFor(s, HKEY(handle), WRITE_DAC, &node);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
  rc = InjectedFailure(s.writeFailures, node);
  if (rc != ERROR_SUCCESS) return DWORD(rc);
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

// ---- test controls --------------------------------------------------------------------------

namespace tarvole_testing {

void ResetRegistry() {
  State& s = S();
  auto lock = Lock(s);
  CreateBaseline(s);
  s.openFailures.clear();
  s.writeFailures.clear();
  Save(s);
}

bool ReloadRegistry() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.started = true;
  return Load(s);
}

namespace {

const char* TypeName(DWORD type) {
  static const char* const names[] = {"REG_NONE",
                                      "REG_SZ",
                                      "REG_EXPAND_SZ",
                                      "REG_BINARY",
                                      "REG_DWORD",
                                      "REG_DWORD_BIG_ENDIAN",
                                      "REG_LINK",
                                      "REG_MULTI_SZ",
                                      "REG_RESOURCE_LIST",
                                      "REG_FULL_RESOURCE_DESCRIPTOR",
                                      "REG_RESOURCE_REQUIREMENTS_LIST",
                                      "REG_QWORD"};
  return type < sizeof names / sizeof names[0] ? names[type] : nullptr;
}

std::string DumpData(const Value& v) {
  const auto& d = v.data;
  char buf[32];
  if (v.type == REG_DWORD && d.size() == 4) {
    snprintf(buf, sizeof buf, "0x%08x", unsigned(d[0] | d[1] << 8 | d[2] << 16 | unsigned(d[3]) << 24));
    return buf;
  }
  if (v.type == REG_QWORD && d.size() == 8) {
    uint64_t q = 0;
    for (int i = 7; i >= 0; --i) q = q << 8 | d[size_t(i)];
    snprintf(buf, sizeof buf, "0x%016llx", (unsigned long long)q);
    return buf;
  }
  if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && d.size() >= 2 && d.size() % 2 == 0) {
    std::u16string text(d.size() / 2, u'\0');
    std::memcpy(text.data(), d.data(), d.size());
    if (text.back() == 0 && text.find(u'\0') == text.size() - 1) {
      text.pop_back();
      std::string quoted(1, '"');
      quoted += ToUtf8(text);
      quoted += '"';
      return quoted;
    }
  }
  std::string hex = "hex:";
  hex += HexBytes(d, ",");
  return hex;
}

void DumpKey(std::string& out, const Node* node) {
  out += ToUtf8(DisplayPath(node));
  out += '\n';
  for (auto& v : node->values) {
    const char* type = TypeName(v.type);
    out += "  \"";
    out += ToUtf8(v.name);
    out += "\" ";
    if (type) {
      out += type;
    } else {
      out += "REG_TYPE(";
      out += std::to_string(v.type);
      out += ')';
    }
    out += ' ';
    out += DumpData(v);
    out += '\n';
  }
  for (auto& child : node->children) DumpKey(out, child.second.get());
}

void AddFailure(std::vector<Failure>& failures, LPCWSTR keyPath, LONG error) {
  int hive;
  std::vector<std::u16string> names;
  if (!ParseDisplayPath(keyPath, &hive, &names)) return;
  std::u16string path = FromUtf8(kHiveNames[hive]);
  for (auto& name : names) path += u'\\' + name;
  path = Fold(path);
  for (auto& f : failures) {
    if (f.path == path) {
      f.error = error;
      return;
    }
  }
  failures.push_back(Failure{path, error});
}

}  // namespace

std::string DumpRegistry(LPCWSTR keyPath) {
  State& s = S();
  auto lock = Lock(s);
  std::string out;
  if (const Node* node = FindDisplayPath(s, keyPath)) DumpKey(out, node);
  return out;
}

void FailRegistryOpen(LPCWSTR keyPath, LONG error) {
  State& s = S();
  auto lock = Lock(s);
  AddFailure(s.openFailures, keyPath, error);
}

void FailRegistryWrite(LPCWSTR keyPath, LONG error) {
  State& s = S();
  auto lock = Lock(s);
  AddFailure(s.writeFailures, keyPath, error);
}

void ClearRegistryFailures() {
  State& s = S();
  auto lock = Lock(s);
  s.openFailures.clear();
  s.writeFailures.clear();
}

bool GetRegistrySecurity(LPCWSTR keyPath, std::string* sddl, bool* isProtected) {
  State& s = S();
  auto lock = Lock(s);
  const Node* node = FindDisplayPath(s, keyPath);
  if (!node || !node->hasSecurity) return false;
  if (sddl) *sddl = ToUtf8(node->sddl);
  if (isProtected) *isProtected = node->isProtected;
  return true;
}

}  // namespace tarvole_testing
