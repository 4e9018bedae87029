// The Linux stand-in's network pieces through their test controls: Winsock's reference count,
// ICMP echo, the adapter list, the "ROOT" certificate store and the run-time modules.
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(WinsockControls, TheReferenceCountMakesAnUnbalancedCleanupVisible) {
  tarvole_testing::ClearWinsockCounters();
  // Later counts are compared with this one, so the two startups below must read as base + 2.
  const int base = tarvole_testing::WinsockStartupCount();
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(tarvole_testing::WinsockStartupCount(), base + 2);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 0u);
  // Two startups have been paid back by two cleanups, so this third one finds the count at zero.
  // That holds only when nothing else in the process has Winsock started at this point.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 1u);
  tarvole_testing::ClearWinsockCounters();

  tarvole_testing::FailWinsockStartup(WSASYSNOTREADY);
  // WSAStartup returns its error directly. The failed call must not raise the count, which is why
  // the count is compared with base again below.
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), WSASYSNOTREADY);
  tarvole_testing::FailWinsockStartup(0);
  EXPECT_EQ(tarvole_testing::WinsockStartupCount(), base);
}

TEST(WinsockControls, TheLastCleanupResetsTheSocketsStillOpen) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const size_t open = tarvole_testing::OpenSocketCount();
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(tarvole_testing::OpenSocketCount(), open + 1);
  // This must be the cleanup that brings the count to zero; with another startup outstanding the
  // socket would stay open.
  ASSERT_EQ(WSACleanup(), 0);
  // Winsock is started again so that the calls below are judged on the socket. Without this they
  // would fail with WSANOTINITIALISED instead of WSAENOTSOCK.
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  u_long on = 1;
  EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(closesocket(s), SOCKET_ERROR);
  EXPECT_EQ(tarvole_testing::OpenSocketCount(), open);
  WSACleanup();
}

TEST(WinsockControls, Ws2_32AndIcmpAreModulesFoundAtRunTime) {
  // GetModuleHandleW finds a module that is already loaded and takes no reference, so there is
  // nothing to free. LoadLibraryW below does take one, which FreeLibrary gives back.
  HMODULE winsock = GetModuleHandleW(TEXT("Ws2_32.dll"));
  ASSERT_NE(winsock, nullptr);
  EXPECT_NE(GetProcAddress(winsock, "GetAddrInfoW"), nullptr);
  EXPECT_NE(GetProcAddress(winsock, "FreeAddrInfoW"), nullptr);
  HMODULE icmp = LoadLibraryW(TEXT("ICMP.DLL"));
  ASSERT_NE(icmp, nullptr);
  for (const char* name : {"IcmpCreateFile", "IcmpCloseHandle", "IcmpSendEcho"})
    EXPECT_NE(GetProcAddress(icmp, name), nullptr) << name;
  EXPECT_TRUE(FreeLibrary(icmp));
}

// Clears the scripted answers on both sides of a test, so that none are left for the next one.
// TearDown also expects no open ICMP handle, so a test has to close its handle on each path, a
// skip included.
class IcmpControls : public testing::Test {
 protected:
  void SetUp() override { tarvole_testing::ClearIcmpScript(); }
  void TearDown() override {
    tarvole_testing::ClearIcmpScript();
    EXPECT_EQ(tarvole_testing::OpenIcmpHandleCount(), 0u);
  }
};

TEST_F(IcmpControls, TheReplyBufferMustHoldAReplyTheDataAndAnErrorMessage) {
  HANDLE icmp = IcmpCreateFile();
  ASSERT_NE(icmp, INVALID_HANDLE_VALUE);
  tarvole_testing::ScriptIcmpAnswers({{IP_SUCCESS, 3}, {IP_SUCCESS, 3}});
  IP_OPTION_INFORMATION options;
  memset(&options, 0, sizeof options);
  options.Ttl = 255;
  BYTE small[40];  // one ICMP_ECHO_REPLY and no room for the 8 bytes of an error message
  EXPECT_EQ(IcmpSendEcho(icmp, htonl(INADDR_LOOPBACK), nullptr, 0, &options, small, sizeof small, 2000), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // A call refused for its buffer size is not counted as an echo.
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), 0u);

  char data[4] = {'p', 'i', 'n', 'g'};
  // Room for the reply structure, the 4 data bytes and 8 bytes for an error message. With a
  // 40-byte structure that is 52, so the call told 51 is refused and the one told 52 is answered.
  std::vector<BYTE> reply(sizeof(ICMP_ECHO_REPLY) + sizeof data + 8);
  EXPECT_EQ(IcmpSendEcho(icmp, htonl(INADDR_LOOPBACK), data, sizeof data, &options, reply.data(),
                         static_cast<DWORD>(reply.size() - 1), 2000),
            0u);
  EXPECT_EQ(IcmpSendEcho(icmp, htonl(INADDR_LOOPBACK), data, sizeof data, &options, reply.data(),
                         static_cast<DWORD>(reply.size()), 2000),
            1u);
  // The reply structure lies at the start of the buffer, and its Data pointer leads to the echoed
  // bytes.
  const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply.data());
  EXPECT_EQ(r->Status, static_cast<ULONG>(IP_SUCCESS));
  EXPECT_EQ(r->Address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(r->RoundTripTime, 3u);
  ASSERT_EQ(r->DataSize, sizeof data);
  EXPECT_EQ(memcmp(r->Data, data, sizeof data), 0);
  EXPECT_EQ(tarvole_testing::LastIcmpDestination(), htonl(INADDR_LOOPBACK));
  EXPECT_TRUE(IcmpCloseHandle(icmp));
}

TEST_F(IcmpControls, AScriptedTimeOutFailsWithItsStatus) {
  HANDLE icmp = IcmpCreateFile();
  tarvole_testing::ScriptIcmpAnswers({{IP_REQ_TIMED_OUT, 0}});
  BYTE reply[sizeof(ICMP_ECHO_REPLY) + 8];
  EXPECT_EQ(IcmpSendEcho(icmp, htonl(0x0A000001), nullptr, 0, nullptr, reply, sizeof reply, 2000), 0u);
  // The scripted status comes back as the last error while the call returns 0 replies. Unlike a
  // refused buffer, a time-out counts as an echo.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(IP_REQ_TIMED_OUT));
  EXPECT_EQ(tarvole_testing::IcmpEchoCount(), 1u);
  EXPECT_TRUE(IcmpCloseHandle(icmp));
  // A second close of the same handle must fail, which shows that the first one really retired it.
  EXPECT_FALSE(IcmpCloseHandle(icmp));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(IcmpControls, ARealEchoOnLoopbackIsAnswered) {
  HANDLE icmp = IcmpCreateFile();
  BYTE reply[sizeof(ICMP_ECHO_REPLY) + 8 + 32];
  char data[32] = "tarvole";
  // SetUp cleared the script and none is set here, so this takes the real route. The whole 32-byte
  // array is sent, including the zeros after the text.
  DWORD n = IcmpSendEcho(icmp, htonl(INADDR_LOOPBACK), data, sizeof data, nullptr, reply, sizeof reply, 2000);
  // Read before the handle is closed, since a later call may change the last error. The close in
  // turn comes before the skip, so that TearDown finds no open handle.
  DWORD error = GetLastError();
  IcmpCloseHandle(icmp);
  if (n == 0 && error == IP_GENERAL_FAILURE) GTEST_SKIP() << "this machine allows no ICMP socket";
  ASSERT_EQ(n, 1u) << error;
  const auto* r = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
  EXPECT_EQ(r->Address, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(r->DataSize, sizeof data);
  EXPECT_EQ(memcmp(r->Data, data, sizeof data), 0);
}

TEST(AdapterControls, GetAdaptersInfoAnswersTheScriptedListWithTheTwoCallProtocol) {
  // The second adapter has an 8-byte hardware address and no IP address, so AddressLength has to
  // follow the entry and cannot be a fixed 6.
  tarvole_testing::SetAdapters({{"{A}", "First", {1, 2, 3, 4, 5, 6}, "192.168.1.5", "255.255.255.0"},
                                {"{B}", "Second", {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x11, 0x22}}});
  ULONG size = sizeof(IP_ADAPTER_INFO);
  std::vector<IP_ADAPTER_INFO> one(1);
  // There is room for one entry and the list has two. The call fails and writes the size it needs
  // into size, which the second call then passes back.
  EXPECT_EQ(GetAdaptersInfo(one.data(), &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  ASSERT_EQ(size, 2 * sizeof(IP_ADAPTER_INFO));
  std::vector<IP_ADAPTER_INFO> two(2);
  ASSERT_EQ(GetAdaptersInfo(two.data(), &size), static_cast<ULONG>(ERROR_SUCCESS));
  // The entries are linked by pointers into the caller's own array, and the last one ends the list
  // with null.
  EXPECT_EQ(two[0].Next, &two[1]);
  EXPECT_EQ(two[1].Next, nullptr);
  EXPECT_STREQ(two[0].Description, "First");
  EXPECT_EQ(two[0].AddressLength, 6u);
  EXPECT_EQ(two[0].Address[5], 6);
  EXPECT_STREQ(two[0].IpAddressList.IpAddress.String, "192.168.1.5");
  EXPECT_EQ(two[1].AddressLength, 8u);

  tarvole_testing::SetAdapters({});
  EXPECT_EQ(GetAdaptersInfo(two.data(), &size), static_cast<ULONG>(ERROR_NO_DATA));
  tarvole_testing::FailGetAdaptersInfo(ERROR_NOT_SUPPORTED);
  EXPECT_EQ(GetAdaptersInfo(two.data(), &size), static_cast<ULONG>(ERROR_NOT_SUPPORTED));
  tarvole_testing::FailGetAdaptersInfo(0);
  tarvole_testing::ResetAdapters();
}

TEST(CertStoreControls, RootHoldsTheBundleAndTheAddedRootsOtherStoresNothing) {
  tarvole_testing::SetRootBundle("");
  tarvole_testing::ClearRootCertificates();
  // The two added roots differ in length, 3 and 4 bytes, so the sizes collected below identify
  // both the certificates and their order.
  tarvole_testing::AddRootCertificate({0x30, 0x01, 0x00});
  tarvole_testing::AddRootCertificate({0x30, 0x02, 0x00, 0x00});
  // Store names match without regard to case. The two other names still open a store, but an empty
  // one.
  struct Case {
    const WCHAR* name;
    std::vector<DWORD> sizes;
  } cases[] = {{TEXT("ROOT"), {3, 4}}, {TEXT("root"), {3, 4}}, {TEXT("CA"), {}}, {TEXT("MY"), {}}};
  for (const Case& c : cases) {
    HCERTSTORE store = CertOpenSystemStoreW(0, c.name);
    ASSERT_NE(store, nullptr);
    std::vector<DWORD> sizes;
    PCCERT_CONTEXT context = nullptr;
    // The enumeration frees the context it is handed and returns the next, so a loop that runs to
    // null leaves none to release. Leaving it early would need a CertFreeCertificateContext call.
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
      EXPECT_EQ(context->dwCertEncodingType, static_cast<DWORD>(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING));
      sizes.push_back(context->cbCertEncoded);
    }
    // The end of the store is reported as an error, for an empty store as well as after the last
    // certificate.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_TRUE(CertCloseStore(store, 0));
  }
  EXPECT_EQ(tarvole_testing::OpenCertContextCount(), 0u);
  EXPECT_EQ(tarvole_testing::OpenCertStoreCount(), 0u);

  // The machine's bundle, when there is one, comes in as well.
  tarvole_testing::ResetRootBundle();
  HCERTSTORE store = CertOpenSystemStoreW(0, TEXT("ROOT"));
  size_t count = 0;
  for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(store, c)) != nullptr;) ++count;
  // The two roots added above are still in the store, so a count over 2 needs at least one
  // certificate from the bundle.
  EXPECT_GT(count, 2u);  // the bundle of the ca-certificates package
  CertCloseStore(store, 0);

  tarvole_testing::FailCertStoreOpen(ERROR_ACCESS_DENIED);
  EXPECT_EQ(CertOpenSystemStoreW(0, TEXT("ROOT")), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  tarvole_testing::FailCertStoreOpen(0);
  tarvole_testing::ClearRootCertificates();
}

}  // namespace
