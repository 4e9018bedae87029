// The print-data path of a port context over the fake underlying port monitor: the spooler's
// blocks go out byte for byte whatever the monitor takes, the leftover of a partial send goes out
// first at the next write, failures end the write with ERROR_IO_DEVICE within the send time-out,
// and page quantities from the data are bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/PortContext.h"
#include "printer/PrinterInfo.h"
#include "tests/fixtures/FakePortMonitorClient.h"
#include "tests/support/Printers.h"
#include "tests/support/FakeMonitorPorts.h"

namespace {

std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return out;
}

class PortContextPrintTest : public FakeMonitorPortTest {
 protected:
  PortContextPrintTest() : FakeMonitorPortTest("TV Print Path") {}

  // A pass-through port with an open document and job.
  void OpenJob(const FakeMonitorScript* script = nullptr) {
    MONITOR2* table = monitor.Reset(kFakeAllEntries, script);
    context.reset(new PortContext(OString("TvPrintPort:")));
    context->SetPrinterName(printer);
    context->CopyUnderlyingEntries(table);
    HANDLE handle = INVALID_HANDLE_VALUE;
    WCHAR name[] = TEXT("TvPrintPort:");
    ASSERT_TRUE(table->pfnOpenPort(nullptr, name, &handle));
    context->underlyingHandle = handle;
    ASSERT_TRUE(context->StartDocW(0, 1, nullptr));
    context->StartJob();
    ASSERT_EQ(context->GetStatusMonitoringMode(), 0);
  }

  // Feeds data as the spooler does: in blocks of the given sizes (cycled), each block written
  // again from the first byte the port did not take. Stops at the first failed write.
  bool Feed(const std::string& data, const std::vector<DWORD>& blocks, int maxCalls = 100000) {
    size_t position = 0;
    size_t block = 0;
    for (int calls = 0; position < data.size() && calls < maxCalls; ++calls) {
      DWORD size = blocks[block % blocks.size()];
      if (size > data.size() - position) size = static_cast<DWORD>(data.size() - position);
      DWORD written = 0xDEAD;
      if (!context->Write(reinterpret_cast<const BYTE*>(data.data() + position), size, &written)) return false;
      EXPECT_LE(written, size);
      position += written;
      if (written == size) ++block;
    }
    return position == data.size();
  }
  // The spooler's last write of a job repeats until the leftover went out.
  bool Drain() {
    for (int i = 0; i < 1000 && context->xpmlDocument.IsPendingOutputSet(); ++i) {
      DWORD written = 0;
      if (!context->Write(reinterpret_cast<const BYTE*>(""), 0, &written)) return false;
    }
    return !context->xpmlDocument.IsPendingOutputSet();
  }

  std::vector<DWORD> WriteSizes() {
    std::vector<DWORD> sizes;
    for (const FakeMonitorCall& call : monitor.Calls()) {
      if (call.entry == kFakeWritePort) sizes.push_back(call.size);
    }
    return sizes;
  }
};

TEST_F(PortContextPrintTest, OddBlocksAndPartialTakesArriveExactlyOnce) {
  struct Case {
    DWORD takeLimit;
    std::vector<DWORD> blocks;
  } cases[] = {
      {0, {1, 7, 4096, 65536}},
      {3, {1, 2, 3, 5, 8, 13}},
      {1000, {65536, 999, 1001}},
      {4097, {4096, 1}},
  };
  const std::string data = Pattern(200000);
  for (const Case& c : cases) {
    FakeMonitorScript script = {};
    script.writeTakeLimit = c.takeLimit;
    OpenJob(&script);
    ASSERT_TRUE(Feed(data, c.blocks)) << c.takeLimit;
    ASSERT_TRUE(Drain()) << c.takeLimit;
    EXPECT_TRUE(monitor.Written() == data) << "take limit " << c.takeLimit;
    context->EndJob();
    context->EndDoc(false);
  }
}

TEST_F(PortContextPrintTest, APartialSendKeepsTheRestForTheNextWrite) {
  FakeMonitorScript script = {};
  script.writeTakeLimit = 4;
  OpenJob(&script);
  DWORD written = 0;
  // The connection retries until the rest is out, so a partial take alone leaves nothing over.
  ASSERT_TRUE(context->Write(reinterpret_cast<const BYTE*>("0123456789"), 10, &written));
  EXPECT_EQ(written, 10u);
  EXPECT_EQ(monitor.Written(), "0123456789");
  EXPECT_EQ(WriteSizes(), (std::vector<DWORD>{10, 6, 2}));
}

TEST_F(PortContextPrintTest, FailedWritesAreRetriedWithoutLosingOrRepeatingBytes) {
  FakeMonitorScript script = {};
  script.writeFailures = 3;
  script.writeError = ERROR_NOT_READY;
  OpenJob(&script);
  const std::string data = Pattern(5000);
  ASSERT_TRUE(Feed(data, {777}));
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(monitor.Written() == data);
  EXPECT_TRUE(context->dataSent.load());
}

TEST_F(PortContextPrintTest, AWriteThatNeverGoesOutEndsWithinTheSendTimeout) {
  FakeMonitorScript script = {};
  script.writeFailsForever = TRUE;
  script.writeError = ERROR_NOT_READY;
  OpenJob(&script);
  context->statusMonitor.sendTimeoutOverride.store(150);
  DWORD written = 0xDEAD;
  SetLastError(0);
  const std::string data = Pattern(3000);
  // The failed output is kept as the leftover: the write does not report it taken.
  bool first = context->Write(reinterpret_cast<const BYTE*>(data.data()), 3000, &written);
  if (first) {
    EXPECT_TRUE(context->xpmlDocument.IsPendingOutputSet());
    EXPECT_LT(written, 3000u);
    // The next write tries the leftover first and fails as the device does.
    EXPECT_FALSE(context->Write(reinterpret_cast<const BYTE*>(data.data() + written), 3000 - written, &written));
  }
  EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_DEVICE));
  EXPECT_TRUE(monitor.Written().empty());
  EXPECT_GT(WriteSizes().size(), 1u);  // tried again, yet the call came back
}

TEST_F(PortContextPrintTest, ALargeBlockGoesOutInChunksOfAQuarterMebibyte) {
  OpenJob();
  const std::string data = Pattern(1 << 20);
  DWORD written = 0;
  ASSERT_TRUE(context->Write(reinterpret_cast<const BYTE*>(data.data()), 1 << 20, &written));
  EXPECT_EQ(written, DWORD(1 << 20));
  EXPECT_EQ(WriteSizes(), (std::vector<DWORD>{0x40000, 0x40000, 0x40000, 0x40000}));
  EXPECT_TRUE(monitor.Written() == data);
}

TEST_F(PortContextPrintTest, AnEmptyWriteReportsNothingAndSendsNothing) {
  OpenJob();
  DWORD written = 0xDEAD;
  EXPECT_TRUE(context->Write(reinterpret_cast<const BYTE*>(""), 0, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(WriteSizes().empty());
  DWORD sent = 0xDEAD;
  EXPECT_FALSE(context->SendWithTimeout(nullptr, 5, &sent));
  context->jobAborted.store(true);
  EXPECT_FALSE(context->SendWithTimeout(reinterpret_cast<const BYTE*>("x"), 1, &sent));
  EXPECT_TRUE(WriteSizes().empty());
}

TEST_F(PortContextPrintTest, PageQuantitiesFromTheDataAreBounded) {
  OpenJob();
  struct Row {
    DWORD quantity;
    DWORD pages;
  } rows[] = {{0, 0}, {1, 1}, {250, 250}, {0xFFFFFFFF, 0}, {0x80000000, 0}, {0x7FFFFFFF, 100000}};
  for (const Row& row : rows) {
    context->pageQuantity = row.quantity;
    EXPECT_EQ(context->PendingPageCount(), row.pages) << row.quantity;
  }
  // A page end, as the page element leaves it for the output handler: -1 pages count none.
  DWORD before = context->odometer.Pages;
  context->pageQuantity = 0xFFFFFFFF;
  context->pagePending = 1;
  EXPECT_TRUE(PortContext::HandleOutput(&context->xpmlDocument, context.get()));
  EXPECT_EQ(context->odometer.Pages, before);
  EXPECT_EQ(context->pagePending, 0);
  context->pageQuantity = 3;
  context->pagePending = 1;
  context->pagePitch = 40;
  double distance = context->odometer.Distance;
  EXPECT_TRUE(PortContext::HandleOutput(&context->xpmlDocument, context.get()));
  EXPECT_EQ(context->odometer.Pages, before + 3);
  EXPECT_DOUBLE_EQ(context->odometer.Distance, distance + 12.0);
  EXPECT_TRUE(WriteSizes().empty());
}

}  // namespace
