#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "xpml/XPML_Document.h"

namespace {

bool Collect(XPML_Document* document, void* context) {
  static_cast<std::string*>(context)->append((const char*)document->currentText->data,
                                             (size_t)document->currentText->length);
  return true;
}

// Documents on several threads set the process-wide size variables at once while another thread
// reads them: each value read is one that some element wrote, whole.
TEST(XPML_Element_EncodeThreadTest, SizeVariablesSetFromSeveralThreadsAtOnce) {
  const std::string request = "<xpml><encode in='base64' out='hex'>QUJD</encode></xpml>";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; i++) {
        XPML_Document document(kRoadHttp);
        std::string output;
        document.SetOutputHandler(Collect, &output);
        document.Parse((const BYTE*)request.data(), (INT32)request.size(), nullptr);
        EXPECT_EQ(output, "414243");
      }
    });
  }
  for (int i = 0; i < 200; i++) {
    WCHAR value[16] = {};
    DWORD n = GetEnvironmentVariableW(TEXT("encode_size_out"), value, 16);
    if (n == 0) continue;  // not written yet
    ASSERT_LT(n, 16u);
    EXPECT_STREQ(OString(value).GetNarrow(), "6");
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
