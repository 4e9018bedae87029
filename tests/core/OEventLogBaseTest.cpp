/*
 * Checks the per-source sink that holds a log mask and keeps it in the registry. A test makes a
 * source name, may plant a value under the mask key, then calls GetInstance and compares the mask
 * the sink reports with the bytes stored afterwards. Planting has to come before GetInstance,
 * because that call reads the value or writes the default. The remaining tests cover level names,
 * the identity of sinks, logging at several levels and the security descriptor of the log folder.
 */
#include "core/OEventLog.h"
#include "tests/support/Names.h"
#include "core/OEventLogBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

const WCHAR kMaskKey[] = TEXT("SOFTWARE\\Tarvolix\\Drivers\\DebugLogMasks");

// The stored mask value of a source: its type and bytes; false when it is missing.
bool ReadMaskValue(const OString& source, DWORD* type, std::vector<BYTE>* bytes) {
  // Any failure gives false, so a missing key and a missing value look alike to the caller.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMaskKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE buffer[64];
  // Goes in as the buffer's capacity and comes back as the stored length, which lets callers tell
  // a 4-byte value from a 2-byte or empty one. A value over 64 bytes makes the query fail and
  // reads as missing.
  DWORD size = sizeof(buffer);
  const LONG result = RegQueryValueExW(key, source.GetWide(), nullptr, type, buffer, &size);
  // Closed before the result is checked, so both outcomes release the key.
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return false;
  bytes->assign(buffer, buffer + size);
  return true;
}

// Returns void because the ASSERT macros need that. A failed assertion leaves only this helper,
// and the calling test runs on.
void WriteMaskValue(const OString& source, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  // Opens the key if it exists and creates it otherwise, so a test can plant a value before any
  // sink has made the key.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMaskKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, source.GetWide(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

// Reads the bytes as little-endian: 00 00 00 E0 gives 0xE0000000. The top byte is widened before
// its shift so that it never lands in the sign bit of an int. Any other length gives 0xDEADBEEF,
// which equals no mask expected here, so the comparison fails.
DWORD AsDword(const std::vector<BYTE>& bytes) {
  return bytes.size() == 4
             ? static_cast<DWORD>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<DWORD>(bytes[3]) << 24)
             : 0xDEADBEEFu;
}

TEST(OEventLogBase, LevelNames) {
  // Only a single known bit has a name. Bits 0 to 22 run from DetailInfoA to DetailInfoW, bits 23
  // to 27 have none, and zero or a combination such as 0x80000001 is Unknown even though both of
  // its bits are named alone.
  const struct {
    DWORD mask;
    const char* name;
  } cases[] = {
      {0x80000000u, "Errors"},
      {0x40000000u, "Warnings"},
      {0x20000000u, "Info"},
      {0x10000000u, "DetailInfo"},
      {0x1, "DetailInfoA"},
      {0x2, "DetailInfoB"},
      {0x4, "DetailInfoC"},
      {0x8, "DetailInfoD"},
      {0x10, "DetailInfoE"},
      {0x20, "DetailInfoF"},
      {0x40, "DetailInfoG"},
      {0x80, "DetailInfoH"},
      {0x100, "DetailInfoI"},
      {0x200, "DetailInfoJ"},
      {0x400, "DetailInfoK"},
      {0x800, "DetailInfoL"},
      {0x1000, "DetailInfoM"},
      {0x2000, "DetailInfoN"},
      {0x4000, "DetailInfoO"},
      {0x8000, "DetailInfoP"},
      {0x10000, "DetailInfoQ"},
      {0x20000, "DetailInfoR"},
      {0x40000, "DetailInfoS"},
      {0x80000, "DetailInfoT"},
      {0x100000, "DetailInfoU"},
      {0x200000, "DetailInfoV"},
      {0x400000, "DetailInfoW"},
      {0x800000, "Unknown"},
      {0x1000000, "Unknown"},
      {0x2000000, "Unknown"},
      {0x4000000, "Unknown"},
      {0x8000000, "Unknown"},
      {0x80000001u, "Unknown"},
      {0xE0000000u, "Unknown"},
      {0, "Unknown"},
      {0x3, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(OEventLogBase::GetLevelName(c.mask), c.name) << std::hex << c.mask;
}

TEST(OEventLogBase, FirstUseStoresTheDefaultMaskAsDword) {
  const OString source = OString(UniqueName("Tarvole Sink Test first use ").c_str());
  const auto sink = OEventLogBase::GetInstance(source);
  // The default is Errors, Warnings and Info together: 0x80000000 + 0x40000000 + 0x20000000.
  EXPECT_EQ(sink->GetMask(), 0xE0000000u);
  DWORD type = 0;
  std::vector<BYTE> bytes;
  ASSERT_TRUE(ReadMaskValue(source, &type, &bytes));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(AsDword(bytes), 0xE0000000u);
  EXPECT_TRUE(sink->IsEnabled(kLogErrors));
  EXPECT_TRUE(sink->IsEnabled(kLogWarnings));
  EXPECT_TRUE(sink->IsEnabled(kLogInfo));
  // 0x7FFFFF covers bits 0 to 22, the lettered detail levels, so one call asks for every level
  // outside the default and both output switches.
  EXPECT_FALSE(sink->IsEnabled(kLogDetailInfo | 0x7FFFFF | kLogToFileSwitch | kLogToDebuggerSwitch));
}

TEST(OEventLogBase, AStoredMaskOfFourBytesIsUsedAndKept) {
  const OString source = OString(UniqueName("Tarvole Sink Test stored ").c_str());
  // Errors plus bit 1, which is DetailInfoB. It differs from the default in both directions:
  // Warnings is off and a detail level is on.
  const DWORD mask = 0x80000002u;
  WriteMaskValue(source, REG_DWORD, &mask, sizeof(mask));
  const auto sink = OEventLogBase::GetInstance(source);
  EXPECT_EQ(sink->GetMask(), mask);
  EXPECT_FALSE(sink->IsEnabled(kLogWarnings));
  EXPECT_TRUE(sink->IsEnabled(kLogDetailInfoA << 1));
  DWORD type = 0;
  std::vector<BYTE> bytes;
  // Read again after GetInstance to show that a usable value was not overwritten with the default.
  ASSERT_TRUE(ReadMaskValue(source, &type, &bytes));
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(AsDword(bytes), mask);
}

TEST(OEventLogBase, AMalformedMaskIsReplacedByTheDefault) {
  // The lengths lie below and above four bytes, and at zero. The first four of the eight bytes
  // alone would read as 0x80000000, a plausible mask, so accepting a prefix of the value would
  // fail the test.
  const struct {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"two bytes", REG_BINARY, {0x00, 0x80}},
      {"eight bytes", REG_QWORD, {0, 0, 0, 0x80, 0, 0, 0, 0}},
      {"empty", REG_BINARY, {}},
  };
  for (const auto& c : cases) {
    // Each case needs its own source, since a name that already has a sink would give back that
    // sink and its mask.
    const OString source = OString(UniqueName(std::string("Tarvole Sink Test ") + c.name + " ").c_str());
    WriteMaskValue(source, c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    const auto sink = OEventLogBase::GetInstance(source);
    EXPECT_EQ(sink->GetMask(), 0xE0000000u) << c.name;
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadMaskValue(source, &type, &bytes)) << c.name;
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD)) << c.name;
    EXPECT_EQ(AsDword(bytes), 0xE0000000u) << c.name;
  }
}

TEST(OEventLogBase, OneSinkPerSourceName) {
  const OString source = OString(UniqueName("Tarvole Sink Test one ").c_str());
  // The first pointer is still held when the second is asked for, so equal addresses mean one
  // shared sink and not a reused allocation.
  const auto a = OEventLogBase::GetInstance(source);
  const auto b = OEventLogBase::GetInstance(source);
  const auto c = OEventLogBase::GetInstance(OString(UniqueName("Tarvole Sink Test two ").c_str()));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(OEventLogBase, LinesOfEveryLevelAreAccepted) {
  // Whatever the outputs do with them (the real event log, the debugger), logging never fails
  // and never throws, also for lines longer than the event log takes.
  const OString source = OString(UniqueName("Tarvole Sink Test levels ").c_str());
  // Turns on the four top levels and all 23 lettered ones, so no call below is dropped by the
  // mask.
  const DWORD mask = 0xF0000000u | 0x7FFFFF;
  WriteMaskValue(source, REG_DWORD, &mask, sizeof(mask));
  const auto log = CreateEventLog(source);
  OString longText;
  // Builds 40,000 characters, more than the 31,839 that ReportEvent takes in one string.
  for (int i = 0; i < 4000; ++i) longText += "0123456789";
  for (DWORD level : {kLogErrors, kLogWarnings, kLogInfo, kLogDetailInfo, kLogDetailInfoA}) {
    EXPECT_NO_THROW(log->Log("OEventLogBaseTest::Levels: line", level)) << level;
    EXPECT_NO_THROW(log->Log(longText, level)) << level;
  }
}

TEST(OEventLogBase, TheLogFolderDescriptorIsValid) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(OEventLogBase::kLogFolderSddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  // Both checks are needed: a DACL that is present but null grants everyone full access, while an
  // absent one leaves the pointer without meaning.
  EXPECT_TRUE(present);
  EXPECT_NE(dacl, nullptr);
  // The conversion allocates the descriptor for its caller, and the DACL pointer lies inside it,
  // so it must not be used after this call.
  LocalFree(descriptor);
}

}  // namespace
