// Crash dumps when the common application data folder cannot be had.
#include "core/OMiniDump.h"

#include "core/OEventLog.h"
#include "core/OException.h"
#include "platform/testing.h"
#include "tests/support/posix/DriveRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(MiniDumpFolder, EveryRequestSaysThePathIsInvalid) {
  UseTemporaryDriveRoot("minidump");
  tarvole_testing::FailShellFolders(static_cast<HRESULT>(0x80004005));
  OExceptionHandler scope("NoFolder");  // the first scope: the folder stays unset
  tarvole_testing::ResetShellFolders();
  auto log = CreateEventLog(OString("Dump Folder Test"));
  EXCEPTION_RECORD record{};
  EXCEPTION_POINTERS pointers{&record, nullptr};
  for (int i = 0; i < 2; ++i) {
    tarvole_testing::ClearEventLog();
    tarvole_testing::MoveClock(61000);
    OMiniDump::MiniDumpGenerate(log, &pointers);
    const auto records = tarvole_testing::EventLogRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0].strings[0].begin(), records[0].strings[0].end()),
              "OMiniDump::MiniDumpGenerate: \n     Path [] is invalid or does not exist, unable to create a dump "
              "file.\n");
  }
  // A later initialisation finds the folder.
  OMiniDump().Initialize();
  EXPECT_EQ(tarvole_testing::MiniDumpCount(), 0u);
}

}  // namespace
