// Linux stand-in: modules (LoadLibraryW, GetProcAddress and the rest) over dlopen, and the stand-in's
// own modules, whose functions GetProcAddress finds in a table.
#include "platform/posix/sysinfo.h"

#include "platform/posix/base.h"
#include "platform/posix/internal.h"
#include "platform/posix/files.h"
#include "platform/posix/handles.h"
#include "platform/posix/kernel.h"
#include "platform/posix/sockets.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Implements the Windows module calls over two kinds of library: built-in ones, whose functions
// come from a table, and real ones opened with dlopen. An HMODULE is the address of a Module; a
// non-empty key marks a built-in, a non-null dl a real library, and g_mainModule the program
// itself. LoadLibraryW creates or reuses the entry and counts a reference, GetProcAddress and
// GetModuleFileNameW branch on its kind, and FreeLibrary drops the reference. The maps and counts
// are shared under g_moduleLock.
struct Module {
  std::string key;  // built-in modules: the lower-case name without ".dll"
  void* dl = nullptr;
  int refs = 0;
  // The module's DllMain when it exports one: called as the Windows loader calls it.
  BOOL(WINAPI* dllMain)(HINSTANCE, DWORD, LPVOID) = nullptr;
};

// Gives functions of different signatures one table type; a caller must cast the result back to
// the real signature before calling it.
template <class F>
FARPROC AsProc(F function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// Not recursive: code that runs while it is held must not call back into a function here that
// takes it.
std::mutex g_moduleLock;
Module g_mainModule;
// Callers hold g_moduleLock. The outer keys must have the form ModuleKey produces, or lookups miss
// them.
std::map<std::string, std::map<std::string, FARPROC>>& BuiltinProcs() {
  static std::map<std::string, std::map<std::string, FARPROC>> procs = {
      {"shell32", {{"SHGetFolderPathW", AsProc(&SHGetFolderPathW)}}},
      {"dbghelp", {{"MiniDumpWriteDump", AsProc(&MiniDumpWriteDump)}}},
      {"kernel32", {{"GetVersionExW", AsProc(&GetVersionExW)}, {"GetModuleFileNameW", AsProc(&GetModuleFileNameW)}}},
      {"ws2_32", {{"GetAddrInfoW", AsProc(&GetAddrInfoW)}, {"FreeAddrInfoW", AsProc(&FreeAddrInfoW)}}},
      {"icmp",
       {{"IcmpCreateFile", AsProc(&IcmpCreateFile)},
        {"IcmpCloseHandle", AsProc(&IcmpCloseHandle)},
        {"IcmpSendEcho", AsProc(&IcmpSendEcho)}}},
  };
  return procs;
}
// Kept for the life of the process (never destroyed at exit, when modules may still be in use).
std::map<std::string, Module*>& g_builtinModules = *new std::map<std::string, Module*>;
// Keyed by the dlopen handle, which is the same for each open of one library, so a library has a
// single Module.
std::map<void*, Module*>& g_dlModules = *new std::map<void*, Module*>;

// Reduces a name or path to its table key: "C:\Dir\Kernel32.DLL" becomes "kernel32". The directory
// is ignored, characters outside ASCII become '?', and a bare ".dll" is kept so that the key does
// not end up empty.
std::string ModuleKey(const std::u16string& name) {
  size_t cut = name.find_last_of(u"\\/");
  std::u16string base = cut == std::u16string::npos ? name : name.substr(cut + 1);
  std::string key;
  for (char16_t c : base) key += c < 0x80 ? static_cast<char>(tolower(static_cast<int>(c))) : '?';
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  return key;
}

// Compares addresses without dereferencing m, so a stale or made-up handle can be tested. The
// caller holds g_moduleLock.
bool IsKnownModule(Module* m) {
  if (m == &g_mainModule) return true;
  for (auto& [k, b] : g_builtinModules)
    if (b == m) return true;
  for (auto& [h, d] : g_dlModules)
    if (d == m) return true;
  return false;
}

typedef BOOL(WINAPI* DllMainFunction)(HINSTANCE, DWORD, LPVOID);

// Thread detach of every loaded module with a DllMain, on the ending thread, outside the lock.
void ModulesThreadDetach() {
  // The calls are copied out first so that a DllMain may itself use the functions here that take
  // g_moduleLock.
  std::vector<DllMainFunction> mains;
  std::vector<HINSTANCE> instances;
  {
    std::lock_guard<std::mutex> hold(g_moduleLock);
    for (auto& entry : g_dlModules) {
      if (entry.second->dllMain != nullptr) {
        mains.push_back(entry.second->dllMain);
        instances.push_back(reinterpret_cast<HINSTANCE>(entry.second));
      }
    }
  }
  for (size_t i = 0; i < mains.size(); ++i) mains[i](instances[i], DLL_THREAD_DETACH, nullptr);
}

}  // namespace

namespace tarvole_posix {

// Replaces an entry of the same name. A module name new to the table becomes loadable too, since
// LoadLibraryW looks for the key there.
void AddBuiltinProc(const char* moduleName, const char* procName, FARPROC proc) {
  std::lock_guard<std::mutex> hold(g_moduleLock);
  std::string key = ModuleKey(std::u16string(moduleName, moduleName + strlen(moduleName)));
  BuiltinProcs()[key][procName] = proc;
}

}  // namespace tarvole_posix

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string name(lpLibFileName);
  std::string key = ModuleKey(name);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  // Built-ins win over files on disk, whatever directory the caller gave.
  if (BuiltinProcs().count(key)) {
    Module*& m = g_builtinModules[key];
    if (!m) m = new Module{key, nullptr, 0};
    ++m->refs;
    return reinterpret_cast<HMODULE>(m);
  }
  std::string native;
  // A name with a separator is a Windows path to be mapped; a bare name goes to dlopen unchanged,
  // for its own library search.
  if (name.find_first_of(u"\\/") != std::u16string::npos) {
    DWORD error = 0;
    if (!tarvole_posix::MapPath(lpLibFileName, &native, &error)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
  } else {
    native = tarvole_posix::Utf16ToUtf8(lpLibFileName);
  }
  void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    struct stat st {};
    // A file that exists but will not load is reported as a bad image. A bare name has no known
    // location to check, so it reports not found.
    bool exists = native.find('/') != std::string::npos && stat(native.c_str(), &st) == 0;
    SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  Module*& m = g_dlModules[dl];
  bool attach = false;
  if (!m) {
    // The empty key is what sends later calls to dlsym rather than the built-in table.
    m = new Module{std::string(), dl, 0};
    m->dllMain = reinterpret_cast<DllMainFunction>(dlsym(dl, "DllMain"));
    attach = m->dllMain != nullptr;
  } else {
    dlclose(dl);  // the module keeps one reference of the loader for all of ours
  }
  ++m->refs;
  if (attach) {
    static std::once_flag hooked;
    std::call_once(hooked, [] { tarvole_posix::AddThreadExitHook(&ModulesThreadDetach); });
    // The loader lock of Windows is not modelled: the attach runs after the module is listed.
    m->dllMain(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_ATTACH, nullptr);
  }
  return reinterpret_cast<HMODULE>(m);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (!lpModuleName) return reinterpret_cast<HMODULE>(&g_mainModule);
  std::string key = ModuleKey(lpModuleName);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  // Modules every process of the system has loaded (the library links Winsock).
  if (key == "kernel32" || key == "ntdll" || key == "ws2_32") {
    Module*& m = g_builtinModules[key];
    if (!m) m = new Module{key, nullptr, 1};  // always loaded
    return reinterpret_cast<HMODULE>(m);
  }
  // A built-in freed down to zero references stays in the map, so the count decides whether it is
  // loaded.
  auto it = g_builtinModules.find(key);
  if (it != g_builtinModules.end() && it->second->refs > 0) return reinterpret_cast<HMODULE>(it->second);
  std::string native = tarvole_posix::Utf16ToUtf8(lpModuleName);
  void* dl = dlopen(native.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (dl) {
    // RTLD_NOLOAD still adds a loader reference on success. It is returned here because this call
    // hands out a handle without owning one; dl then serves only as a map key.
    dlclose(dl);
    auto found = g_dlModules.find(dl);
    if (found != g_dlModules.end()) return reinterpret_cast<HMODULE>(found->second);
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  auto* m = reinterpret_cast<Module*>(hModule);
  if (!m) m = &g_mainModule;
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (!IsKnownModule(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // Windows passes an ordinal as a small number in the pointer, so this test must come before the
  // name is read. It also catches null.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {  // ordinals: none are exported here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (!m->key.empty()) {
    auto& procs = BuiltinProcs()[m->key];
    auto it = procs.find(lpProcName);
    if (it != procs.end()) return it->second;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(m == &g_mainModule ? RTLD_DEFAULT : m->dl, lpProcName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  auto* m = reinterpret_cast<Module*>(hLibModule);
  std::lock_guard<std::mutex> hold(g_moduleLock);
  if (!m || !IsKnownModule(m)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
  }
  if (m == &g_mainModule) return TRUE;
  if (m->refs > 0) --m->refs;
  // Two loads give refs 2 but one loader reference: the first free leaves 1, the second reaches 0
  // and unloads. Built-ins have no dl and are never deleted.
  if (m->dl && m->refs == 0) {
    g_dlModules.erase(m->dl);
    DllMainFunction dllMain = m->dllMain;
    if (dllMain != nullptr) {
      // A dynamic unload: reserved is null. Process exit makes no call at all here.
      g_moduleLock.unlock();
      dllMain(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
      // Taken again because the lock_guard unlocks on return.
      g_moduleLock.lock();
    }
    // Must follow the DllMain call, whose code lies in the library being closed.
    dlclose(m->dl);
    delete m;
  }
  return TRUE;
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  auto* m = reinterpret_cast<Module*>(hModule);
  std::u16string path;
  {
    std::lock_guard<std::mutex> hold(g_moduleLock);
    if (m && !IsKnownModule(m)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    if (!m || m == &g_mainModule) {
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n <= 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      // readlink adds no terminator, so the length comes from its result.
      path = tarvole_posix::WindowsPath(std::string(exe, static_cast<size_t>(n)));
    } else if (!m->key.empty()) {
      // Built-ins have no file, so a path is made up: "icmp" gives C:\Windows\system32\icmp.dll.
      path = u"C:\\Windows\\system32\\" + std::u16string(m->key.begin(), m->key.end()) + u".dll";
    } else {
      link_map* map = nullptr;
      if (dlinfo(m->dl, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
      }
      char resolved[4096];
      const char* real = realpath(map->l_name, resolved);
      path = tarvole_posix::WindowsPath(real ? real : map->l_name);
    }
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Truncates as Windows does: a 10-character path with nSize 8 stores 7 characters and a null,
  // and returns 8.
  if (path.size() + 1 > nSize) {
    memcpy(lpFilename, path.data(), (nSize - 1) * sizeof(WCHAR));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  tarvole_posix::CopyWithTerminator(path, lpFilename);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  static const std::u16string kSystem = u"C:\\Windows\\system32";
  // The path has 19 characters: too small a buffer returns 20, the size needed with the null,
  // while success returns 19.
  if (!lpBuffer || uSize < kSystem.size() + 1) return static_cast<UINT>(kSystem.size() + 1);
  tarvole_posix::CopyWithTerminator(kSystem, lpBuffer);
  return static_cast<UINT>(kSystem.size());
}
