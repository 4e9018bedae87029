// The network helpers where only the stand-in's controls can arrange the case.
#include "monitor/connections/NetworkHelpers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing.h"

namespace {

TEST(ResolveHostIPv4Controls, WinsockThatCannotStartGivesNoNetwork) {
  tarvole_testing::FailWinsockStartup(WSASYSNOTREADY);
  sockaddr_in out;
  EXPECT_FALSE(ResolveHostIPv4("127.0.0.1", 9100, &out));
  // The caller sees ERROR_NO_NETWORK and not Winsock's own start-up code, WSASYSNOTREADY.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_NETWORK));
  tarvole_testing::FailWinsockStartup(0);
  // A start that failed took no reference, so none may be given back. The failure is switched off
  // first because it would also hit later tests.
  EXPECT_EQ(tarvole_testing::WinsockStartupCount(), 0);
}

TEST(ResolveHostIPv4Controls, ResolutionsLeaveTheReferenceCountAsTheyFoundIt) {
  tarvole_testing::ClearWinsockCounters();
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);  // the connection's own reference
  sockaddr_in out;
  // Successful and failed lookups alternate, so a reference lost or released twice on either path
  // adds up over the three rounds. The count must stay at the one taken above.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(ResolveHostIPv4("127.0.0.1", 9100, &out));
    EXPECT_FALSE(ResolveHostIPv4("", 9100, &out));
  }
  EXPECT_EQ(tarvole_testing::WinsockStartupCount(), 1);
  EXPECT_EQ(WSACleanup(), 0);
  EXPECT_EQ(tarvole_testing::UnbalancedWinsockCleanups(), 0u);
}

TEST(ConnectSocketControls, AZeroAddressMakesNoSocket) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  const size_t open = tarvole_testing::OpenSocketCount();
  sockaddr_in zero;
  memset(&zero, 0, sizeof zero);
  zero.sin_family = AF_INET;
  // The port is valid, so the zero address alone has to cause the failure.
  zero.sin_port = htons(9100);
  SOCKET s = INVALID_SOCKET;
  EXPECT_FALSE(ConnectSocket(&s, &zero));
  EXPECT_EQ(tarvole_testing::OpenSocketCount(), open);
  WSACleanup();
}

TEST(GetLocalMacAddressesControls, SixBytesOfEachAdapterInTheSystemsOrder) {
  // The adapters have 6, 8 and 2 address bytes. Six are taken from each, so the second loses 0x11
  // and 0x22 and the third is filled up with zeros.
  tarvole_testing::SetAdapters({{"{A}", "A", {1, 2, 3, 4, 5, 6}},
                                {"{B}", "B", {0xA, 0xB, 0xC, 0xD, 0xE, 0xF, 0x11, 0x22}},
                                {"{C}", "C", {7, 8}}});
  std::vector<std::vector<BYTE>> macs;
  GetLocalMacAddresses(&macs);
  ASSERT_EQ(macs.size(), 3u);
  EXPECT_EQ(macs[0], (std::vector<BYTE>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(macs[1], (std::vector<BYTE>{0xA, 0xB, 0xC, 0xD, 0xE, 0xF}));
  EXPECT_EQ(macs[2], (std::vector<BYTE>{7, 8, 0, 0, 0, 0}));  // the length is not consulted

  tarvole_testing::FailGetAdaptersInfo(ERROR_NOT_SUPPORTED);
  // The list still holds three entries from the first call; without emptying it, a failed call
  // that adds nothing could not be told from one that worked.
  macs.clear();
  GetLocalMacAddresses(&macs);
  EXPECT_TRUE(macs.empty());
  tarvole_testing::FailGetAdaptersInfo(0);
  tarvole_testing::ResetAdapters();
}

}  // namespace
