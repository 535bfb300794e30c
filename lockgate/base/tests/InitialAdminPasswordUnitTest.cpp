/*
 * Writes small INI texts to a scratch directory and reads the initial password back from each,
 * then reads the file delivered beside the program. A missing file, section or key has to come
 * back as nullopt, apart from a key that is present but empty.
 */
#include "lockgate/base/InitialAdminPasswordUnit.h"

#include <gtest/gtest.h>

#include "lockgate/base/tests/SettingsTestSupport.h"

namespace lockgate {
namespace {

using InitialAdminPasswordTest = testing::ScratchDirTest;

TEST_F(InitialAdminPasswordTest, ReadsTheInstallationsValueAndTellsAMissingOneApart) {
  const std::filesystem::path file = InstallSettingsPath(dir_);
  EXPECT_EQ(file, dir_ / "Install.ini");
  EXPECT_EQ(ReadInitialAdminPassword(file), std::nullopt);

  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  // Section and key names match in either case, outer blanks are dropped while the inner one
  // stays, and GBK bytes come back as UTF-8.
  const Case cases[] = {
      {"[Install]\r\nInitialAdminPassword=mirvek\r\n", "mirvek"},
      {"[install]\ninitialadminpassword = Front Desk \n", "Front Desk"},
      {"[Install]\nInitialAdminPassword=\n", ""},
      {"[Install]\nInitialAdminPassword=\xC3\xDC\xC2\xEB\n", "密码"},
      {"[Install]\nOther=1\n", std::nullopt},
      {"[SysOption]\nInitialAdminPassword=mirvek\n", std::nullopt},
  };
  for (const Case& c : cases) {
    Put(file, c.content);
    EXPECT_EQ(ReadInitialAdminPassword(file), c.expected) << c.content;
  }
}

TEST_F(InitialAdminPasswordTest, TheStandInForAMissingPasswordIsNeverTheSame) {
  // Two calls are compared, since one fixed text of 64 characters would pass the length check
  // alone.
  const std::string first = UnknowablePassword();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, UnknowablePassword());
}

TEST(DeliveredInstallation, SetsTheInitialPasswordBesideTheProgram) {
  EXPECT_EQ(ReadInitialAdminPassword(InstallSettingsPath(LOCKGATE_PROGRAM_DIR)), "mirvek");
}

}  // namespace
}  // namespace lockgate
