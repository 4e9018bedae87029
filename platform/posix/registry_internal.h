// Linux stand-in, internal to the registry: the tree in memory that registry.cpp (the Win32 calls),
// registry_file.cpp (the registry file) and registry_controls.cpp (the test controls) share. Only
// those three include this header.
#pragma once

#include "platform/posix/registry.h"
#include "platform/posix/types.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvole_posix::registry {

constexpr int kHiveCount = 4;
// By hive number, the order of the predefined handles' values.
constexpr const char* kHiveNames[kHiveCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                "HKEY_USERS"};

// Key and value names compare as Windows compares them ("Key names are not case sensitive",
// Structure of the Registry): as a case-insensitive ordinal comparison, which maps each name to upper
// case unit by unit with the system's upper-case table and then compares the units ([MS-UCODEREF]
// 3.1.5.3, 3.1.5.5). That is the table LCMapStringW applies for LCMAP_UPPERCASE, so the registry
// folds with the stand-in's one table and keeps apart what it keeps apart: final sigma and sigma
// are two names (since Windows 7 the final sigma's mapping lives only in LCMAP_LINGUISTIC_CASING),
// as are dotless i and I. What differs from lstrcmpi is the comparison, not the mapping: an ordinal
// order of the folded units, without linguistic weights.
std::u16string Fold(const std::u16string& s);
// The hive names and the registry file are ASCII; each byte of the file stands for the unit of the
// same value.
std::u16string Widen(const std::string& s);
std::string ToUtf8(const std::u16string& s);
// 100 ns units since 1601-01-01, as Windows keeps key times.
FILETIME Now();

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

// The one registry of the process.
State& S();
// Takes the lock and, on the first call in the process, builds the tree (from the registry file).
std::unique_lock<std::mutex> Lock(State& s);

// ---- the tree (registry.cpp) -----------------------------------------------------------------

// A new child key, its last-write time now.
Node* AddChild(Node* parent, const std::u16string& name);
// Makes the hives afresh with the keys a new machine has; keys of the old tree read as deleted.
void CreateBaseline(State& s);
// "HKEY_LOCAL_MACHINE\SOFTWARE\..." as the test controls name keys.
std::u16string DisplayPath(const Node* node);
// The display path as names: the hive number, then the key names. False for an unknown hive.
bool ParseDisplayPath(LPCWSTR keyPath, int* hive, std::vector<std::u16string>* names);
// The key of a display path, or null.
Node* FindDisplayPath(State& s, LPCWSTR keyPath);

// ---- the registry file (registry_file.cpp) ---------------------------------------------------

// Writes the whole tree to the registry file, when there is one; a reader under the shared lock
// sees either the old file or the new one.
void Save(State& s);
// Loads the tree from the registry file into fresh hives. False when the file is there but
// malformed (the tree is then the baseline).
bool Load(State& s);
// The bytes as lower-case hexadecimal pairs, `separator` between them.
std::string HexBytes(const std::vector<BYTE>& data, const char* separator);

}  // namespace tarvole_posix::registry
