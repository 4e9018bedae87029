/*
 * Compares the name returned for given version numbers, product type and build with a table of
 * expected names, then checks the description of the running system. The table passes all its
 * inputs as arguments, so its results are meant to hold on any machine. The second test depends on
 * the machine it runs on, so it asks only for a finished, non-empty description, a lower bound on
 * the major version and the same object from both calls.
 */
#include "core/OWindowsVersion.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
  DWORD major, minor;
  BYTE productType;
  DWORD build;
  const char* name;
};

TEST(WindowsVersionName, Table) {
  const BYTE ws = VER_NT_WORKSTATION, dc = VER_NT_DOMAIN_CONTROLLER, sv = VER_NT_SERVER;
  // Neighbouring rows pin the boundaries: for a 10.0 workstation, build 21999 is still Windows 10
  // and 22000 is Windows 11.
  const VersionCase cases[] = {
      {10, 0, ws, 19045, "Windows 10"},
      {10, 0, ws, 21999, "Windows 10"},
      {10, 0, ws, 22000, "Windows 11"},
      {10, 0, sv, 14393, "Windows Server 2016"},
      {10, 0, sv, 17763, "Windows Server 2019"},
      {10, 0, sv, 20348, "Unknown Version of Windows Server"},
      {10, 0, dc, 17763, "Windows Server 2019"},
      {6, 3, ws, 9600, "Windows 8.1"},
      {6, 3, sv, 9600, "Windows Server 2012 R2"},
      {6, 2, ws, 9200, "Windows 8"},
      {6, 2, sv, 9200, "Windows Server 2012"},
      {6, 1, ws, 7601, "Windows 7"},
      {6, 1, dc, 7601, "Windows Server 2008 R2"},
      {6, 0, ws, 6002, "Windows Vista"},
      {6, 0, sv, 6002, "Windows Server 2008"},
      {5, 2, ws, 3790, "Windows Server 2003"},
      {5, 1, sv, 2600, "Windows XP"},
      {5, 0, ws, 2195, "Windows 2000"},
      {6, 4, ws, 9841, "Windows 6.4"},
      {10, 1, ws, 1, "Windows 10.1"},
      {4, 90, ws, 3000, "Windows 4.90"},
  };
  for (const VersionCase& c : cases) {
    EXPECT_STREQ(WindowsVersionName(c.major, c.minor, c.productType, c.build).GetNarrow(), c.name)
        << c.major << "." << c.minor << " type " << int(c.productType) << " build " << c.build;
  }
}

TEST(DescribeWindowsVersion, IsFilledOnceAndStable) {
  const WindowsVersionDescription& first = DescribeWindowsVersion();
  ASSERT_TRUE(first.done.load());
  EXPECT_FALSE(first.name.IsEmpty());
  EXPECT_GE(first.majorVersion, 5u);
  const WindowsVersionDescription& second = DescribeWindowsVersion();
  EXPECT_EQ(&first, &second);
  EXPECT_STREQ(first.name.GetNarrow(), second.name.GetNarrow());
}

}  // namespace
