// Linux stand-in: the test controls of the registry (testing/registry.h).
#include "platform/posix/testing/registry.h"

#include "platform/posix/registry_internal.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace tarvole_posix::registry;

namespace tarvole_testing {

// Gives tests direct access to the in-memory registry tree, which can be rebuilt, reloaded from
// the registry file, dumped as text, queried for security and given scripted failures. The
// functions share the one State and hold its mutex while they touch it. Keys are named by display
// path, and failures are kept as folded display paths in two lists, one for opens and one for
// writes. A reset goes back to the baseline keys, empties both lists and saves, so that the
// registry file follows the tree.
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
  // The mutex is taken directly, since Lock would read the file on a first call and Load reads it
  // here anyway.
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
  // The type number is the index, so the order of the names must stay. From 12 on the answer is
  // null and DumpKey prints the number instead.
  return type < sizeof names / sizeof names[0] ? names[type] : nullptr;
}

std::string DumpData(const Value& v) {
  const auto& d = v.data;
  char buf[32];
  if (v.type == REG_DWORD && d.size() == 4) {
    // The bytes are little-endian: 78 56 34 12 prints as 0x12345678. The top byte is made unsigned
    // first, because shifting it by 24 as an int could reach the sign bit.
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
    // Only text with a single null, at its very end, is shown in quotes. A missing or embedded
    // null falls through to the hexadecimal form, so the dump keeps the difference visible.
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

// Writes a key before its children, children by folded name and values in creation order, so equal
// trees built in the same order dump alike.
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
  // A path that does not parse adds no failure, and the caller is not told.
  if (!ParseDisplayPath(keyPath, &hive, &names)) return;
  std::u16string path = Widen(kHiveNames[hive]);
  for (auto& name : names) path += u'\\' + name;
  path = Fold(path);
  for (auto& f : failures) {
    // A path has one entry at most; a second call for it replaces the error.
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
  // A missing key and a key without security of its own both answer false and leave the outputs as
  // they were.
  if (!node || !node->hasSecurity) return false;
  if (sddl) *sddl = ToUtf8(node->sddl);
  if (isProtected) *isProtected = node->isProtected;
  return true;
}

}  // namespace tarvole_testing
