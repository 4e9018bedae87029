// The registry stand-in's test controls: reset, failure injection, the shared registry file and the
// recorded key security.
#include "platform/testing.h"
#include "tests/support/posix/Child.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Tests the registry's test controls by making changes through the ordinary registry calls and
// then reading the result back through tarvole_testing, mostly as a text dump or a security
// string. The registry tree is state of the whole process, so the fixtures reset it before and
// after each test. The base fixture runs with no registry file named, while the derived one names
// a file in a directory of its own, which is how a child process and a reload come to see the same
// keys. Handles do not carry a test across a reload: keys are looked up again by path.
const char16_t* const kBase = u"HKEY_CURRENT_USER\\Software\\Tarvole";

// Returns the raw result code so that a test can expect a failure as well as a success. Missing
// keys along the path are created too, and on success the caller has to close the handle.
LONG CreateKey(LPCWSTR path, HKEY* key, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, access, nullptr, key, disposition);
}

LONG SetDword(HKEY key, LPCWSTR name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Opens the key by path on every call, so it sees the tree as it is now and not through a handle
// from before a reload. A missing key and a missing value both give false.
bool ReadDword(LPCWSTR path, LPCWSTR name, DWORD* value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = sizeof *value;
  // The size goes in as the room available, 4 bytes, so a longer value fails and counts as false.
  // The result is held back until the handle is closed.
  LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

class RegistryControls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The variable goes first, so that the reset runs with no registry file named.
    unsetenv("TARVOLE_REGISTRY_FILE");
    tarvole_testing::ResetRegistry();
  }
  void TearDown() override {
    unsetenv("TARVOLE_REGISTRY_FILE");
    tarvole_testing::ResetRegistry();
  }
};

TEST_F(RegistryControls, ResetLeavesAFreshMachine) {
  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"N", 1), ERROR_SUCCESS);
  // The handle is left open across the reset on purpose: it must stay closable, yet report that
  // its key is gone.
  tarvole_testing::ResetRegistry();
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
  RegCloseKey(key);
  // A key that does not exist dumps as the empty string, which later tests also use as the sign of
  // a fresh tree.
  EXPECT_EQ(tarvole_testing::DumpRegistry(kBase), "");

  for (const char16_t* path : {u"SOFTWARE", u"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors",
                               u"SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application"}) {
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Directly below HKEY_LOCAL_MACHINE only the machine's hives exist, as on Windows.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"NewHive", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"HARDWARE"), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryControls, DumpShowsTheTreeInEnumerationOrder) {
  HKEY key, sub;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_SUCCESS);
  // Four letters and the terminator are 5 units of 2 bytes, hence 10. The accented letter shows up
  // in the dump as the UTF-8 bytes C3 A9.
  ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"t\u00e9xt"), 10), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"Count", 7), ERROR_SUCCESS);
  const BYTE bytes[] = {1, 0xAB};
  ASSERT_EQ(RegSetValueExW(key, u"Raw", 0, REG_BINARY, bytes, 2), ERROR_SUCCESS);
  const char16_t unterminated[] = {u'a', u'b', u'c'};
  // A size of 4 bytes covers only 'a' and 'b', so the stored text has no terminator. The dump then
  // shows it as hex bytes, 61,00,62,00, and not as quoted text.
  ASSERT_EQ(RegSetValueExW(key, u"Short", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 4), ERROR_SUCCESS);
  // Created before "Alpha", so that the order of creation differs from the sorted order the dump
  // must show. Values, in contrast, appear in the order they were set.
  ASSERT_EQ(RegCreateKeyExW(key, u"zeta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  ASSERT_EQ(RegCreateKeyExW(key, u"Alpha", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
  RegCloseKey(sub);
  RegCloseKey(key);
  // The path is looked up without regard to case, but the dump prints the spelling held in the
  // tree.
  EXPECT_EQ(tarvole_testing::DumpRegistry(u"hkey_current_user\\SOFTWARE\\tarvole"),
            "HKEY_CURRENT_USER\\Software\\Tarvole\n"
            "  \"Name\" REG_SZ \"t\xC3\xA9xt\"\n"
            "  \"Count\" REG_DWORD 0x00000007\n"
            "  \"Raw\" REG_BINARY hex:01,ab\n"
            "  \"Short\" REG_SZ hex:61,00,62,00\n"
            "HKEY_CURRENT_USER\\Software\\Tarvole\\Alpha\n"
            "HKEY_CURRENT_USER\\Software\\Tarvole\\zeta\n");
}

TEST_F(RegistryControls, InjectedOpenFailure) {
  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The capitals differ from the key's own spelling, which shows that failures are matched without
  // regard to case.
  tarvole_testing::FailRegistryOpen(u"HKEY_CURRENT_USER\\SOFTWARE\\TARVOLE", ERROR_BADKEY);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvole", 0, KEY_READ, &key), ERROR_BADKEY);
  EXPECT_EQ(RegOpenKeyW(HKEY_CURRENT_USER, u"Software\\Tarvole", &key), ERROR_BADKEY);
  // Creating a key that already exists opens it, so the injected open failure applies here too,
  // and the handle comes back null.
  EXPECT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_BADKEY);
  EXPECT_EQ(key, nullptr);
  // Other keys, also those below, still open.
  EXPECT_EQ(CreateKey(u"Software\\Tarvole\\Below", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  tarvole_testing::ClearRegistryFailures();
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvole", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(RegistryControls, InjectedWriteFailureChangesNothing) {
  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole\\Leaf", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"Kept", 1), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_SUCCESS);
  // Taken before any failure is set, as the reference for the comparison after the refused writes.
  std::string before = tarvole_testing::DumpRegistry(kBase);

  tarvole_testing::FailRegistryWrite(u"HKEY_CURRENT_USER\\Software\\Tarvole", ERROR_WRITE_FAULT);
  tarvole_testing::FailRegistryWrite(u"HKEY_CURRENT_USER\\Software\\Tarvole\\Leaf", ERROR_WRITE_FAULT);
  tarvole_testing::FailRegistryWrite(u"HKEY_CURRENT_USER\\Software\\Tarvole\\New", ERROR_WRITE_FAULT);
  HKEY other;
  EXPECT_EQ(SetDword(key, u"V", 2), ERROR_WRITE_FAULT);
  EXPECT_EQ(RegDeleteKeyW(key, u"Leaf"), ERROR_WRITE_FAULT);
  // Two levels are missing here. If "New" were made before the call failed, it would show up in
  // the dump compared below.
  EXPECT_EQ(RegCreateKeyExW(key, u"New\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other, nullptr),
            ERROR_WRITE_FAULT);
  EXPECT_EQ(RegOpenKeyExW(key, u"Leaf", 0, KEY_ALL_ACCESS, &other), ERROR_SUCCESS);  // reading still works
  EXPECT_EQ(RegDeleteValueW(other, u"Kept"), ERROR_WRITE_FAULT);
  RegCloseKey(other);
  EXPECT_EQ(tarvole_testing::DumpRegistry(kBase), before);

  tarvole_testing::ClearRegistryFailures();
  // The handle was opened before the failures were set and is still usable once they are cleared.
  EXPECT_EQ(SetDword(key, u"V", 2), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Adds a registry file to the base fixture. Its SetUp replaces the base version without calling
// it, since that would unset the variable and reset without a file.
class RegistryFile : public RegistryControls {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("tarvole-registry-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    file_ = (dir_ / "registry.txt").string();
    setenv("TARVOLE_REGISTRY_FILE", file_.c_str(), 1);
    tarvole_testing::ResetRegistry();
  }
  void TearDown() override {
    // The base version goes first: it unsets the variable and resets, so nothing names a file in
    // the directory by the time that is removed.
    RegistryControls::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(RegistryFile, SecondProcessSharesTheTree) {
  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole\\Shared", &key), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"FromParent", 11), ERROR_SUCCESS);
  // A space, a percent sign, a backslash and a letter beyond ASCII must all survive being written
  // to the file as text. The 3 bytes of data end in the middle of a unit.
  const char16_t odd[] = u"a b%c\\d\u00e9";
  ASSERT_EQ(RegSetValueExW(key, odd, 0, REG_BINARY, reinterpret_cast<const BYTE*>(odd), 3), ERROR_SUCCESS);
  RegCloseKey(key);
  std::string before = tarvole_testing::DumpRegistry(kBase);

  // A process starting afresh: only what the file holds.
  ASSERT_EQ(InChild([&] {
              // Each step returns a number of its own, so a result other than 0 tells which one
              // failed. The dump comparison proves that the file alone carries the parent's whole
              // subtree.
              if (!tarvole_testing::ReloadRegistry()) return 1;
              if (tarvole_testing::DumpRegistry(kBase) != before) return 2;
              if (CreateKey(u"Software\\Tarvole\\Shared", &key) != ERROR_SUCCESS) return 3;
              if (SetDword(key, u"FromChild", 22) != ERROR_SUCCESS) return 4;
              return 0;
            }),
            0);

  DWORD value = 0;
  EXPECT_FALSE(ReadDword(u"Software\\Tarvole\\Shared", u"FromChild", &value));  // not reloaded yet
  ASSERT_TRUE(tarvole_testing::ReloadRegistry());
  ASSERT_TRUE(ReadDword(u"Software\\Tarvole\\Shared", u"FromChild", &value));
  EXPECT_EQ(value, 22u);
  // The child's write must add to what the parent stored and not replace it.
  ASSERT_TRUE(ReadDword(u"Software\\Tarvole\\Shared", u"FromParent", &value));
  EXPECT_EQ(value, 11u);

  // Only the file and its lock file remain: every temporary file was renamed into place.
  size_t files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir_)) {
    ++files;
    EXPECT_TRUE(entry.path().filename() == "registry.txt" || entry.path().filename() == "registry.txt.lock")
        << entry.path();
  }
  // Each of the two permitted names can occur only once, so a count of 2 means that both are
  // there.
  EXPECT_EQ(files, 2u);
}

TEST_F(RegistryFile, UnreadableFileGivesAFreshMachine) {
  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // The texts fail at different points: no valid header, a root key that does not exist, and a
  // value record that is refused.
  for (const char* text : {"not a registry\n", "TARVOLE-REGISTRY 1\nK HKEY_NOWHERE\\x\n",
                           "TARVOLE-REGISTRY 1\nK HKEY_CURRENT_USER\\a\nV 4 =n :0\n"}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the reload reads the file.
    std::ofstream(file_, std::ios::trunc) << text;
    EXPECT_FALSE(tarvole_testing::ReloadRegistry()) << text;
    EXPECT_EQ(tarvole_testing::DumpRegistry(kBase), "") << text;
    // The fallback is a fresh machine with its standard keys, not an empty tree.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::filesystem::remove(file_);
  EXPECT_TRUE(tarvole_testing::ReloadRegistry());  // no file yet: a fresh machine, not an error
}

TEST_F(RegistryFile, SecurityIsRecordedAndKept) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      u"D:(A;OICI;KR;;;WD)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)", SDDL_REVISION_1, &descriptor, nullptr));
  // Preset to the opposite of what is expected, so the checks below prove that the call filled
  // them in.
  BOOL present = FALSE, defaulted = TRUE;
  PACL dacl = nullptr;
  // The list returned points into the descriptor and is not a copy, so the descriptor must not be
  // freed before the last use of the list.
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_FALSE(defaulted);

  HKEY key;
  ASSERT_EQ(CreateKey(u"Software\\Tarvole\\Open", &key), ERROR_SUCCESS);
  std::string sddl;
  bool isProtected = true;
  // A key that was never given any security yields false, not an empty string.
  EXPECT_FALSE(
      tarvole_testing::GetRegistrySecurity(u"HKEY_CURRENT_USER\\Software\\Tarvole\\Open", &sddl, &isProtected));
  ASSERT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr),
            DWORD(ERROR_SUCCESS));
  RegCloseKey(key);
  ASSERT_TRUE(tarvole_testing::GetRegistrySecurity(u"HKEY_CURRENT_USER\\Software\\Tarvole\\Open", &sddl, &isProtected));
  EXPECT_EQ(sddl, "D:(A;OICI;KR;;;WD)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)");
  EXPECT_TRUE(isProtected);

  // A key created with the descriptor carries it from the start.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvole\\Created", 0, nullptr, 0, KEY_ALL_ACCESS,
                            &attributes, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(
      tarvole_testing::GetRegistrySecurity(u"HKEY_CURRENT_USER\\Software\\Tarvole\\Created", &sddl, &isProtected));
  // The descriptor's text carries no protection flag. The first key was protected only because
  // SetSecurityInfo was told so.
  EXPECT_FALSE(isProtected);

  // Mode "inherit": an empty list, no longer protected; a handle without WRITE_DAC may not set it.
  PSECURITY_DESCRIPTOR empty = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:", SDDL_REVISION_1, &empty, nullptr));
  ASSERT_TRUE(GetSecurityDescriptorDacl(empty, &present, &dacl, &defaulted));
  // KEY_READ and KEY_WRITE together still lack WRITE_DAC, while KEY_ALL_ACCESS, used for the
  // second attempt, includes it.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvole\\Open", 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
            DWORD(ERROR_ACCESS_DENIED));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Tarvole\\Open", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  EXPECT_EQ(SetSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr),
            DWORD(ERROR_SUCCESS));
  RegCloseKey(key);
  LocalFree(empty);
  LocalFree(descriptor);

  // The registry file keeps it.
  ASSERT_TRUE(tarvole_testing::ReloadRegistry());
  ASSERT_TRUE(tarvole_testing::GetRegistrySecurity(u"HKEY_CURRENT_USER\\Software\\Tarvole\\Open", &sddl, &isProtected));
  // An empty list is recorded security, so the lookup succeeds with "D:", unlike the lookup on the
  // new key above.
  EXPECT_EQ(sddl, "D:");
  EXPECT_FALSE(isProtected);
}

}  // namespace
