/*
 * Loads and saves TOption against an Option.ini in a scratch directory, looking at the members on
 * one side and the file's bytes on the other. Texts are UTF-8 in memory and GBK in the file, so
 * both conversions are covered. The last test needs no file: it turns port and software names into
 * numbers.
 */
#include "lockgate/base/OptionUnit.h"

#include <gtest/gtest.h>

#include "lockgate/base/tests/SettingsTestSupport.h"
#include "platform/ini/ini.h"

namespace lockgate {
namespace {

using OptionTest = testing::ScratchDirTest;

void ExpectDefaults(const TOption& option) {
  EXPECT_EQ(option.PortName, "COM1");
  EXPECT_EQ(option.SoftwareName, "TQ 2.1");
  EXPECT_EQ(option.Server, "(local)");
  EXPECT_EQ(option.EncoderName, "手动发行机");
  EXPECT_EQ(option.TMEncoderName, "DS9097U");
  EXPECT_EQ(option.CommonGate, "00");
  EXPECT_EQ(option.DT, "");
}

TEST_F(OptionTest, MissingOrEmptyFileGivesDefaults) {
  TOption missing(dir_ / "Option.ini");
  missing.Load();
  ExpectDefaults(missing);
  // Loading must not create the file; only a save does.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Option.ini"));

  Put(dir_ / "Option.ini", "");
  TOption empty(dir_ / "Option.ini");
  empty.PortName = "COM4";  // a reload puts back the default of a key the file lacks
  empty.Load();
  ExpectDefaults(empty);
}

TEST_F(OptionTest, TextsAreGbkInTheFileAndUtf8InMemory) {
  const std::string gbk_encoder = "\xD7\xD4\xB6\xAF\xB7\xA2\xD0\xD0\xBB\xFA";  // 自动发行机
  Put(dir_ / "Option.ini",
      "[DoorlockOption]\r\nEncoderName=" + gbk_encoder + "\r\nPortName=COM3\r\nDT=1\r\n");
  TOption option(dir_ / "Option.ini");
  option.Load();
  EXPECT_EQ(option.EncoderName, "自动发行机");
  EXPECT_EQ(option.PortName, "COM3");
  EXPECT_EQ(option.DT, "1");

  option.Server = "前台服务器";
  option.Save();
  // IniFile hands back the bytes as they are stored, so this sees the GBK form that TOption would
  // have decoded.
  EXPECT_EQ(ini::IniFile(dir_ / "Option.ini").ReadString("DoorlockOption", "Server", ""),
            "\xC7\xB0\xCC\xA8\xB7\xFE\xCE\xF1\xC6\xF7");
}

TEST_F(OptionTest, SaveWritesTheSevenKeysInOrder) {
  // Saved without a Load, so the six keys left alone show the values the constructor sets.
  TOption option(dir_ / "Option.ini");
  option.DT = std::string("2");
  option.Save();
  EXPECT_EQ(Get(dir_ / "Option.ini"),
            "[DoorlockOption]\r\n"
            "PortName=COM1\r\n"
            "SoftwareName=TQ 2.1\r\n"
            "Server=(local)\r\n"
            "EncoderName=\xCA\xD6\xB6\xAF\xB7\xA2\xD0\xD0\xBB\xFA\r\n"
            "TMEncoderName=DS9097U\r\n"
            "CommonGate=00\r\n"
            "DT=2\r\n");
}

TEST_F(OptionTest, PortNumberAndSoftwareCode) {
  // Just the exact names COM1 to COM6 give their digit. Lower case, a trailing blank or a second
  // digit gives 0, the same result as USB.
  const std::pair<const char*, int> ports[] = {
      {"USB", 0},  {"COM1", 1}, {"COM6", 6},  {"COM7", 0}, {"COM10", 0},
      {"COM0", 0}, {"com1", 0}, {"COM1 ", 0}, {"", 0},     {"LPT1", 0},
  };
  TOption option(dir_ / "Option.ini");
  for (const auto& [name, code] : ports) {
    option.PortName = name;
    EXPECT_EQ(option.PortNumber(), code) << name;
  }
  option.SoftwareName = "TQ 3.0";
  // The version's digits are read without the point: "TQ 3.0" gives 30.
  EXPECT_EQ(option.SoftwareCode(), 30);
}

}  // namespace
}  // namespace lockgate
