// The cache of the version description, with the version the system reports under control.
#include "core/OWindowsVersion.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

namespace {

// One test: the cache is process-wide and filled once.
TEST(DescribeWindowsVersion, FailureIsRetriedThenTheFirstAnswerStays) {
  tarvole_testing::FailGetVersion(ERROR_INVALID_PARAMETER);
  const WindowsVersionDescription& failed = DescribeWindowsVersion();
  EXPECT_FALSE(failed.done.load());
  EXPECT_TRUE(failed.name.IsEmpty());
  EXPECT_EQ(failed.majorVersion, 0u);

  tarvole_testing::FailGetVersion(0);
  tarvole_testing::VersionInfo server{};
  server.major = 10;
  server.minor = 0;
  server.build = 17763;
  server.productType = VER_NT_SERVER;
  tarvole_testing::SetVersion(server);
  const WindowsVersionDescription& filled = DescribeWindowsVersion();
  ASSERT_TRUE(filled.done.load());
  EXPECT_STREQ(filled.name.GetNarrow(), "Windows Server 2019");
  EXPECT_EQ(filled.majorVersion, 10u);
  EXPECT_EQ(filled.minorVersion, 0u);

  tarvole_testing::ResetVersion();
  EXPECT_STREQ(DescribeWindowsVersion().name.GetNarrow(), "Windows Server 2019");
}

}  // namespace
