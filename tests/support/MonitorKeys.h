// Test helper: the port monitors' keys in the machine's registry (the Print "Monitors" key), laid
// out as the monitors keep them. Every key it makes is removed again at its end, so the tests also
// run against Wine's registry.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32.h"

class MonitorKeys {
 public:
  using Path = std::basic_string<WCHAR>;

  MonitorKeys() = default;
  MonitorKeys(const MonitorKeys&) = delete;
  MonitorKeys& operator=(const MonitorKeys&) = delete;
  ~MonitorKeys() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) RegDeleteKeyW(HKEY_LOCAL_MACHINE, it->c_str());
  }

  // The port's key under the monitor, made with its monitor and "Ports" keys where missing.
  Path Port(const std::string& monitor, const std::string& port) {
    Path path(TEXT("System\\CurrentControlSet\\Control\\Print\\Monitors"));
    for (const std::string& name : {monitor, std::string("Ports"), port}) {
      path += TEXT("\\");
      path += Ascii(name);
      HKEY key = nullptr;
      DWORD disposition = 0;
      EXPECT_EQ(
          RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
          ERROR_SUCCESS);
      RegCloseKey(key);
      if (disposition == REG_CREATED_NEW_KEY) made_.push_back(path);
    }
    return path;
  }

  void SetDword(const Path& key, const char* name, DWORD value) {
    Set(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  void SetString(const Path& key, const char* name, const std::string& text) {
    const Path wide = Ascii(text);
    Set(key, name, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()), DWORD((wide.size() + 1) * sizeof(WCHAR)));
  }
  void Set(const Path& key, const char* name, DWORD type, const BYTE* data, DWORD size) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, Ascii(name).c_str(), 0, type, data, size), ERROR_SUCCESS);
    RegCloseKey(handle);
  }

 private:
  static Path Ascii(const std::string& text) { return Path(text.begin(), text.end()); }

  std::vector<Path> made_;
};
