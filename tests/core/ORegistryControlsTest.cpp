// ORegistry against the Linux stand-in's controls: key security as recorded per key, and refused
// imports that must leave the whole registry as it was.
#include "core/ORegistry.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"

namespace {

const char kRoot[] = "1:SOFTWARE/TarvoleTest/Security";
const char kRootDisplay[] = "HKEY_CURRENT_USER\\SOFTWARE\\TarvoleTest\\Security";

// Full access for administrators and the system, which ends the list of each mode except 0.
const std::string kAdmins = "(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)";

// Returns false for a key that has no security recorded, which some cases below rely on.
bool Security(const std::string& display, std::string* sddl, bool* isProtected) {
  return tarvole_testing::GetRegistrySecurity(Wide(display).c_str(), sddl, isProtected);
}

class ORegistrySecurity : public ::testing::Test {
 protected:
  void SetUp() override {
    tarvole_testing::ResetRegistry();
    HKEY h = reg_.OpenKey(OString(kRoot), true);
    ASSERT_NE(h, nullptr);
    // The handle from OpenKey is the caller's to close.
    RegCloseKey(h);
  }
  void TearDown() override { tarvole_testing::ResetRegistry(); }

  OString P(const char* rest) const { return OString(kRoot) + "/" + rest; }
  std::string D(const char* rest) const { return std::string(kRootDisplay) + "\\" + rest; }
  void MakeKey(const char* rest) {
    HKEY h = reg_.OpenKey(P(rest), true);
    ASSERT_NE(h, nullptr);
    RegCloseKey(h);
  }

  ORegistry reg_;
};

TEST_F(ORegistrySecurity, ModesGiveTheirAccessLists) {
  // The modes are single choices, not flags to combine: 3 is not 1 and 2 together but, like 0x80,
  // leaves only administrators and the system. Mode 0 sets an empty, unprotected list, so the key
  // goes back to what it inherits.
  const struct {
    DWORD mode;
    std::string sddl;
    bool isProtected;
  } cases[] = {
      {0, "D:", false},
      {1, "D:(A;OICI;KR;;;WD)" + kAdmins, true},
      {2, "D:(A;OICI;KA;;;WD)" + kAdmins, true},
      {4, "D:(A;OICI;KR;;;WD)(A;OICI;KA;;;AU)" + kAdmins, true},
      {3, "D:" + kAdmins, true},
      {0x80, "D:" + kAdmins, true},
  };
  MakeKey("k");
  for (const auto& c : cases) {
    ASSERT_TRUE(reg_.SetKeySecurity(P("k"), c.mode)) << c.mode;
    std::string sddl;
    // Starts as the opposite of the expected value, so a call that never sets it is noticed.
    bool isProtected = !c.isProtected;
    ASSERT_TRUE(Security(D("k"), &sddl, &isProtected)) << c.mode;
    EXPECT_EQ(sddl, c.sddl) << c.mode;
    EXPECT_EQ(isProtected, c.isProtected) << c.mode;
  }
}

TEST_F(ORegistrySecurity, RecursionHandsEverySubkeyBackToInheritance) {
  MakeKey("tree/a/deep");
  MakeKey("tree/b");
  // The subkeys first get lists of their own; otherwise there would be nothing for the recursion
  // to take away.
  ASSERT_TRUE(reg_.SetKeySecurity(P("tree/a"), 2));
  ASSERT_TRUE(reg_.SetKeySecurity(P("tree/a/deep"), 1));
  // 0x2000 asks for recursion and 4 is the mode. The mode's list goes on the top key only, and the
  // subkeys end up with empty, unprotected lists.
  ASSERT_TRUE(reg_.SetKeySecurity(P("tree"), 0x2004));
  std::string sddl;
  bool isProtected = false;
  ASSERT_TRUE(Security(D("tree"), &sddl, &isProtected));
  EXPECT_EQ(sddl, "D:(A;OICI;KR;;;WD)(A;OICI;KA;;;AU)" + kAdmins);
  EXPECT_TRUE(isProtected);
  for (const char* sub : {"tree\\a", "tree\\a\\deep", "tree\\b"}) {
    isProtected = true;
    ASSERT_TRUE(Security(D(sub), &sddl, &isProtected)) << sub;
    EXPECT_EQ(sddl, "D:") << sub;
    EXPECT_FALSE(isProtected) << sub;
  }
}

TEST_F(ORegistrySecurity, MissingKeysAreCreatedOnlyWhenAsked) {
  EXPECT_FALSE(reg_.SetKeySecurity(P("missing"), 1));
  EXPECT_FALSE(reg_.KeyExists(P("missing")));
  // 0x1000 allows creation and 1 is the mode. Without that bit, the missing key above was refused
  // and not created.
  ASSERT_TRUE(reg_.SetKeySecurity(P("made"), 0x1001));
  EXPECT_TRUE(reg_.KeyExists(P("made")));
  std::string sddl;
  bool isProtected = true;
  ASSERT_TRUE(Security(D("made"), &sddl, &isProtected));
  EXPECT_EQ(sddl, "D:(A;OICI;KR;;;WD)" + kAdmins);
  EXPECT_FALSE(isProtected);  // a new key keeps what it inherits
  // Creation with mode 0: the key is made, but no security is recorded for it, so the query below
  // fails.
  ASSERT_TRUE(reg_.SetKeySecurity(P("plain"), 0x1000));
  EXPECT_TRUE(reg_.KeyExists(P("plain")));
  EXPECT_FALSE(Security(D("plain"), &sddl, &isProtected));
  // Paths that do not name a key below a hive.
  EXPECT_FALSE(reg_.SetKeySecurity(OString("2:"), 0x1001));
  EXPECT_FALSE(reg_.SetKeySecurity(OString("7:x"), 0x1001));
}

TEST_F(ORegistrySecurity, RelativePathsAndFailuresOfTheCall) {
  MakeKey("rel");
  // A path without a hive number is taken relative to BasePath.
  reg_.BasePath = OString(kRoot);
  ASSERT_TRUE(reg_.SetKeySecurity(OString("rel"), 2));
  std::string sddl;
  bool isProtected = false;
  ASSERT_TRUE(Security(D("rel"), &sddl, &isProtected));
  EXPECT_EQ(sddl, "D:(A;OICI;KA;;;WD)" + kAdmins);
  // Makes the security change itself fail on an existing key; the result must be false, not an
  // exception.
  tarvole_testing::FailRegistryWrite(Wide(D("rel")).c_str(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(reg_.SetKeySecurity(OString("rel"), 1));
  tarvole_testing::ClearRegistryFailures();
}

// Keys of one subtree kept in a mirror elsewhere, as the settings of a remote printer are.
class MirroringRegistry : public ORegistry {
 public:
  HKEY OpenKey(const OString& keyPath, bool create) override {
    OString path(keyPath);
    const OString from = OString(kRoot) + "/live";
    // Only the leading part is replaced, compared without regard to case: live/sub becomes
    // mirror/sub, and paths elsewhere pass through unchanged.
    if (path.Left(from.GetLength()).CompareNoCase(from) == 0)
      path = OString(kRoot) + "/mirror" + path.Mid(from.GetLength());
    return ORegistry::OpenKey(path, create);
  }
};

TEST_F(ORegistrySecurity, SecuresTheKeyThatTheObjectReallyUses) {
  MirroringRegistry mirror;
  MakeKey("live/sub");
  MakeKey("mirror/sub");
  // The change has to go through the overridden OpenKey. Opening the key by its plain path would
  // secure live/sub, which this object does not use.
  ASSERT_TRUE(mirror.SetKeySecurity(P("live/sub"), 2));
  std::string sddl;
  bool isProtected = false;
  ASSERT_TRUE(Security(D("mirror\\sub"), &sddl, &isProtected));
  EXPECT_EQ(sddl, "D:(A;OICI;KA;;;WD)" + kAdmins);
  EXPECT_FALSE(Security(D("live\\sub"), &sddl, &isProtected));
  // Creation goes to the mirror as well.
  ASSERT_TRUE(mirror.SetKeySecurity(P("live/new"), 0x1004));
  EXPECT_TRUE(Security(D("mirror\\new"), &sddl, &isProtected));
  EXPECT_FALSE(reg_.KeyExists(P("live/new")));
}

TEST_F(ORegistrySecurity, RefusedImportLeavesTheRegistryAsItWas) {
  MakeKey("Data/sub");
  DWORD one = 1;
  ASSERT_EQ(reg_.SetValue(P("Data/v"), &one, 4, REG_DWORD), 4);
  // The whole hive as text, so that any leftover change shows, not just one in the keys named
  // here.
  const std::string before = tarvole_testing::DumpRegistry(u"HKEY_CURRENT_USER");
  const std::string data = D("Data");
  OStringArray lines;
  for (const std::string& line :
       {"[-" + data + "\\sub]", std::string(""), "[" + data + "]", std::string("\"v\"=dword:00000002"), std::string(""),
        std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil]"), std::string("\"x\"=dword:1")})
    lines.Add(OString(line.c_str()));
  OStringArray roots;
  roots.Add(P("Data"));
  // The first two sections lie inside the allowed root and come before the outside one, yet none
  // of them may take effect: neither the deletion of sub nor the new value of v.
  EXPECT_FALSE(reg_.ImportRestricted(lines, roots));
  EXPECT_EQ(tarvole_testing::DumpRegistry(u"HKEY_CURRENT_USER"), before);
  EXPECT_EQ(tarvole_testing::DumpRegistry(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Evil"), "");
  // Without the outside section the same text applies.
  lines.SetSize(5);
  EXPECT_TRUE(reg_.ImportRestricted(lines, roots));
  EXPECT_NE(tarvole_testing::DumpRegistry(u"HKEY_CURRENT_USER"), before);
  EXPECT_FALSE(reg_.KeyExists(P("Data/sub")));
}

}  // namespace
