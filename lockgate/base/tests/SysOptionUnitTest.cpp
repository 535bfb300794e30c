/*
 * Runs TSysOption through load, change and save on an Option.ini in a scratch directory, mostly
 * reading the result back with a fresh object so that nothing left in memory can hide a missing
 * write. Two themes need care when changing it. The password may be clear text in an old file but
 * must leave a save hashed, and a save must keep what it does not own, because TOption writes to
 * the same file and shares the DoorlockOption section.
 */
#include "lockgate/base/SysOptionUnit.h"

#include <gtest/gtest.h>

#include <vector>

#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "platform/ini/ini.h"

namespace lockgate {
namespace {

constexpr const char* kInitialPassword = "mirvek";

class SysOptionTest : public testing::ScratchDirTest {
 protected:
  std::filesystem::path Ini() const { return dir_ / "Option.ini"; }
  // Each call builds a new object, so its values come from the file or the defaults and not from
  // an earlier load. The list of refused values that Load returns is dropped here; a test that
  // needs it calls Load itself.
  TSysOption Loaded() const {
    TSysOption option(Ini(), kInitialPassword);
    option.Load();
    return option;
  }
};

TEST_F(SysOptionTest, MissingOrEmptyFileGivesDefaults) {
  // The first round has no file and the second an empty one; both must give the same values. The
  // last check of each round shows that loading did not create the file.
  for (bool create : {false, true}) {
    if (create) Put(Ini(), "");
    TSysOption option = Loaded();
    EXPECT_EQ(option.DoorlockPortNo, 8886);
    EXPECT_EQ(option.HandPortNo, 8886);
    EXPECT_FALSE(option.UseNativeDoorlockDb);
    EXPECT_FALSE(option.SaveDoorlockRecord);
    EXPECT_EQ(option.RecordStore, "");
    EXPECT_EQ(option.PolicePortNo, 8885);
    EXPECT_EQ(option.MemberPortNo, 8883);
    EXPECT_EQ(option.ScanPortNo, 8881);
    EXPECT_EQ(option.FileName, Ini());
    // Until a save or SetPassword, the member holds the initial password as it was passed in, not
    // a hash.
    EXPECT_EQ(option.Password, kInitialPassword);
    EXPECT_EQ(option.DelayMinutes, 0);
    EXPECT_EQ(option.DelayMinutes2, 0);
    EXPECT_TRUE(option.WriteLog);
    EXPECT_FALSE(option.AutoReadDoorCard);
    EXPECT_EQ(option.PmsServer, "127.0.0.1");
    EXPECT_EQ(option.PmsServerPort, 9873);
    EXPECT_EQ(std::filesystem::exists(Ini()), create);
  }
}

TEST_F(SysOptionTest, ReadsNumbersAndSwitchesAsTheFileHasThem) {
  // Hexadecimal is accepted: 0x22B6 is 8704 + 182 = 8886. Blanks around a number are ignored, as
  // with 7000.
  Put(Ini(),
      "[SysOption]\n"
      "DoorlockPortNo=0x22B6\n"
      "HandPortNo=eighty\n"
      "PolicePortNo= 7000 \n"
      "WriteLog=yes\n"
      "[DoorlockOption]\n"
      "DelayMinutes=30\n"
      "DelayMinutes2=-15\n"
      "UseNativeDoorlockDb=1\n"
      "SaveDoorlockRecord=2\n"
      "AutoReadDoorCard=true\n"
      "RecordStore = host=db.hotel.lan dbname=\xBE\xC6\xB5\xEA user=desk \n");
  TSysOption option = Loaded();
  EXPECT_EQ(option.DoorlockPortNo, 8886);
  EXPECT_EQ(option.HandPortNo, 8886);  // not a number: the default
  EXPECT_EQ(option.PolicePortNo, 7000);
  EXPECT_TRUE(option.WriteLog);  // "yes" is not a number: the default, true
  EXPECT_EQ(option.DelayMinutes, 30);
  EXPECT_EQ(option.DelayMinutes2, -15);
  EXPECT_TRUE(option.UseNativeDoorlockDb);
  // A switch is read as a number, and 2 counts as on. The word "true" is not a number, so
  // AutoReadDoorCard below keeps its default, false.
  EXPECT_TRUE(option.SaveDoorlockRecord);
  EXPECT_FALSE(option.AutoReadDoorCard);
  // Only the first equals sign separates key from value; the later ones belong to the connection
  // text. The blanks at both ends are gone and the GBK name is decoded.
  EXPECT_EQ(option.RecordStore, "host=db.hotel.lan dbname=酒店 user=desk");

  Put(Ini(), "[SysOption]\nWriteLog=0\n");
  EXPECT_FALSE(Loaded().WriteLog);
}

TEST_F(SysOptionTest, DelaysBeyondAWeekAreRefusedAndSaidSo) {
  // A week is 7 * 24 * 60 = 10080 minutes, so 10081 is the first value too large. The other is the
  // smallest 32-bit integer, whose sign cannot be turned without overflow, so a range check built
  // on the absolute value would be unreliable.
  Put(Ini(),
      "[DoorlockOption]\n"
      "DelayMinutes=-2147483648\n"
      "DelayMinutes2=10081\n");
  TSysOption option(Ini(), kInitialPassword);
  const std::vector<std::string> refused = option.Load();
  EXPECT_EQ(option.DelayMinutes, 0);
  EXPECT_EQ(option.DelayMinutes2, 0);
  // Each refusal names the file, the key, the value found, the range and the default used instead,
  // in the order of the keys.
  EXPECT_EQ(
      refused,
      (std::vector<std::string>{
          Ini().string() + " 中 DelayMinutes=-2147483648 超出范围 (-10080..10080)，改用默认值 0",
          Ini().string() + " 中 DelayMinutes2=10081 超出范围 (-10080..10080)，改用默认值 0"}));

  // Both limits are themselves allowed. The same object is loaded again, so the empty list also
  // shows that earlier refusals are not carried over.
  Put(Ini(), "[DoorlockOption]\nDelayMinutes=-10080\nDelayMinutes2=10080\n");
  EXPECT_TRUE(option.Load().empty());
  EXPECT_EQ(option.DelayMinutes, -10080);
  EXPECT_EQ(option.DelayMinutes2, 10080);
}

TEST_F(SysOptionTest, PasswordFromTheFileInClearTextOrTheInstallationsInitialOne) {
  struct Case {
    std::string file;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
  };
  // Passwords are compared whole and by case: "Front Desk" does not open "Front Desk 1". The
  // initial password counts only while SysOption has no Password key, so an empty value there
  // shuts it out, and a key of that name in another section changes nothing.
  const Case cases[] = {
      {"[SysOption]\nWriteLog=1\n", {kInitialPassword}, {"Mirvek", ""}},
      {"[SysOption]\nPassword=Front Desk 1\n", {"Front Desk 1"}, {"front desk 1", "Front Desk"}},
      {"[SysOption]\nPassword=\n", {""}, {kInitialPassword}},  // an empty password is a password
      {"[SysOption]\nPassword=\xC3\xDC\xC2\xEB\n", {"密码"}, {"密"}},
      {"[DoorlockOption]\nPassword=elsewhere\n", {kInitialPassword}, {"elsewhere"}},
      // A damaged hash locks the guarded actions rather than opening them.
      {"[SysOption]\nPassword=$argon2id$v=19$damaged\n", {}, {"", "$argon2id$v=19$damaged"}},
  };
  for (const Case& c : cases) {
    Put(Ini(), c.file);
    TSysOption option = Loaded();
    for (const std::string& entry : c.accepted)
      EXPECT_TRUE(option.PasswordMatches(entry)) << c.file;
    for (const std::string& entry : c.refused)
      EXPECT_FALSE(option.PasswordMatches(entry)) << c.file;
  }
}

TEST_F(SysOptionTest, ThePasswordReachesTheFileOnlyHashed) {
  // A clear-text password from an earlier installation is hashed by the next save, as is the
  // installation's initial one; a new password is hashed when it is set.
  for (const char* file : {"[SysOption]\nPassword=old desk\n", "[SysOption]\n"}) {
    Put(Ini(), file);
    TSysOption option = Loaded();
    // Finds out which of the two passwords this round's file gave, so the same checks serve both.
    const std::string before = option.PasswordMatches("old desk") ? "old desk" : kInitialPassword;
    option.Save();
    // Read through IniFile to get the stored text itself, which must carry the hash prefix and
    // must not contain the clear password.
    const std::string stored = ini::IniFile(Ini()).ReadString("SysOption", "Password", "");
    EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
    EXPECT_EQ(stored.find(before), std::string::npos);
    // A fresh load has only the hash to go by, so this shows that the stored form still verifies
    // the old password.
    EXPECT_TRUE(Loaded().PasswordMatches(before));
  }

  TSysOption option = Loaded();
  option.SetPassword("新密码");
  EXPECT_TRUE(option.Password.starts_with("$argon2id$"));
  option.Save();
  // Searched for in GBK, the encoding texts have in this file; the UTF-8 form would not be found
  // even if the password stood there in clear.
  EXPECT_EQ(Get(Ini()).find("\xD0\xC2\xC3\xDC\xC2\xEB"), std::string::npos);
  TSysOption reloaded = Loaded();
  EXPECT_TRUE(reloaded.PasswordMatches("新密码"));
  EXPECT_FALSE(reloaded.PasswordMatches(kInitialPassword));
  // The trailing blank is part of the entry and is not trimmed before the comparison.
  EXPECT_FALSE(reloaded.PasswordMatches("新密码 "));

  // An empty password can be set on purpose. It must survive the save as a password of its own,
  // not count as a missing one that brings the initial password back.
  reloaded.SetPassword("");
  reloaded.Save();
  EXPECT_TRUE(Loaded().PasswordMatches(""));
  EXPECT_FALSE(Loaded().PasswordMatches("新密码"));
}

TEST_F(SysOptionTest, SaveWritesEveryKeyWithItsOwnValueInOrder) {
  // The ports and delays all differ, so a value written under another key's name would show in the
  // comparison.
  TSysOption option(Ini(), kInitialPassword);
  option.DoorlockPortNo = 9001;
  option.HandPortNo = 9002;
  option.UseNativeDoorlockDb = true;
  option.SaveDoorlockRecord = false;
  option.PolicePortNo = 9003;
  option.MemberPortNo = 9004;
  option.ScanPortNo = 9005;
  option.SetPassword("新密码");
  option.DelayMinutes = 30;
  option.DelayMinutes2 = 60;
  option.WriteLog = false;
  option.AutoReadDoorCard = true;
  option.PmsServer = "10.0.0.5";
  option.PmsServerPort = 9006;
  option.Save();
  // The password line must equal the hash held in memory, whose text cannot be written down in
  // advance. RecordStore is absent, because a save does not write it.
  EXPECT_EQ(Get(Ini()),
            "[SysOption]\r\n"
            "Password=" +
                option.Password +
                "\r\n"
                "DoorlockPortNo=9001\r\n"
                "HandPortNo=9002\r\n"
                "PolicePortNo=9003\r\n"
                "MemberPortNo=9004\r\n"
                "ScanPortNo=9005\r\n"
                "WriteLog=0\r\n"
                "[DoorlockOption]\r\n"
                "DelayMinutes=30\r\n"
                "DelayMinutes2=60\r\n"
                "UseNativeDoorlockDb=1\r\n"
                "SaveDoorlockRecord=0\r\n"
                "AutoReadDoorCard=1\r\n"
                "PmsServer=10.0.0.5\r\n"
                "PmsServerPort=9006\r\n");

  // It holds the password's hash: a file the save created is the program's user's alone.
  EXPECT_EQ(std::filesystem::status(Ini()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The hash and a sample of the other values must also come back through a load, not just look
  // right as text.
  TSysOption reloaded = Loaded();
  EXPECT_TRUE(reloaded.PasswordMatches("新密码"));
  EXPECT_EQ(reloaded.PolicePortNo, 9003);
  EXPECT_EQ(reloaded.PmsServerPort, 9006);
  EXPECT_FALSE(reloaded.WriteLog);
}

TEST_F(SysOptionTest, CommentsAndUnknownKeysSurviveBothSaves) {
  Put(Ini(),
      "; Option.ini of front desk 2\n"
      "[SysOption]\n"
      "Password=old\n"
      "DoorlockPortNo=0x22B6\n"
      "Custom=kept\n"
      "\n"
      "[DoorlockOption]\n"
      "PortName=COM2\n"
      "; ask the lock vendor before changing DT\n"
      "DT=1\n"
      "Unknown Key = with blanks \n"
      "[Other]\n"
      "x=1\n");
  // Both objects are loaded before either saves, as when two owners share one file. The second
  // save must work on the file as the first left it, or it would undo the new password.
  TOption option(Ini());
  option.Load();
  TSysOption sys_option = Loaded();
  sys_option.SetPassword("new");
  sys_option.Save();
  option.Save();
  // A key already in the file is rewritten where it stands, so 0x22B6 turns into 8886 in place.
  // Missing keys go to the end of their section, ahead of the blank line that closes SysOption.
  // TSysOption saved first, so its additions to DoorlockOption come before those of TOption. The
  // file's bare LF line ends are kept, where a new file gets CR LF.
  EXPECT_EQ(Get(Ini()),
            "; Option.ini of front desk 2\n"
            "[SysOption]\n"
            "Password=" +
                sys_option.Password +
                "\n"
                "DoorlockPortNo=8886\n"
                "Custom=kept\n"
                "HandPortNo=8886\n"
                "PolicePortNo=8885\n"
                "MemberPortNo=8883\n"
                "ScanPortNo=8881\n"
                "WriteLog=1\n"
                "\n"
                "[DoorlockOption]\n"
                "PortName=COM2\n"
                "; ask the lock vendor before changing DT\n"
                "DT=1\n"
                "Unknown Key = with blanks \n"
                "DelayMinutes=0\n"
                "DelayMinutes2=0\n"
                "UseNativeDoorlockDb=0\n"
                "SaveDoorlockRecord=0\n"
                "AutoReadDoorCard=0\n"
                "PmsServer=127.0.0.1\n"
                "PmsServerPort=9873\n"
                "SoftwareName=TQ 2.1\n"
                "Server=(local)\n"
                "EncoderName=\xCA\xD6\xB6\xAF\xB7\xA2\xD0\xD0\xBB\xFA\n"
                "TMEncoderName=DS9097U\n"
                "CommonGate=00\n"
                "[Other]\n"
                "x=1\n");
}

TEST_F(SysOptionTest, SaveThatCannotWriteTheFileRaises) {
  // The parent directory does not exist and is not created. Unlike a log line, which is dropped
  // quietly, settings that could not be stored raise an error the caller has to handle.
  TSysOption option(dir_ / "no such directory" / "Option.ini", kInitialPassword);
  EXPECT_THROW(option.Save(), ini::WriteError);
  TOption lock_option(dir_ / "no such directory" / "Option.ini");
  EXPECT_THROW(lock_option.Save(), ini::WriteError);
}

}  // namespace
}  // namespace lockgate
