// docs/configuration.md held to the settings objects: every key the gateway writes to Option.ini
// stands on the page in its section, with the default the gateway gives it, as does the one key
// it only reads; and the page names the initial password the installation ships.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lockgate/base/InitialAdminPasswordUnit.h"
#include "lockgate/base/OptionUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/base/tests/SettingsTestSupport.h"
#include "platform/textcodec/textcodec.h"
#include "tools/testing/doc_tables.h"

namespace lockgate {
namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Every key of an INI file by section, values turned from GBK into UTF-8.
Sections ReadIni(const std::string& bytes) {
  Sections sections;
  std::istringstream lines(bytes);
  std::string section;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind('[', 0) == 0) {
      section = line.substr(1, line.find(']') - 1);
    } else if (const size_t equals = line.find('='); equals != std::string::npos) {
      sections[section][line.substr(0, equals)] = textcodec::GbkToUtf8(line.substr(equals + 1));
    }
  }
  return sections;
}

// What the page gives as a key's default: a literal, "(empty)", or nothing checkable.
std::optional<std::string> DocumentedDefault(const std::string& cell) {
  if (cell == "(empty)") return std::string();
  return tooltest::Literal(cell);
}

class ConfigurationPageTest : public testing::ScratchDirTest {};

// The one key of Option.ini the gateway reads but never writes back: a save leaves it as it is.
constexpr const char* kReadOnlyKey = "RecordStore";

TEST_F(ConfigurationPageTest, NamesEveryOptionIniKeyWithItsDefault) {
  // The defaults, as saving them without any file to read writes them.
  const std::filesystem::path file = dir_ / "Option.ini";
  TOption option(file);
  option.Load();
  option.Save();
  TSysOption sysOption(file, "initial");
  sysOption.Load();
  sysOption.Save();
  const Sections saved = ReadIni(Get(file));

  for (const std::string section : {"SysOption", "DoorlockOption"}) {
    SCOPED_TRACE(section);
    std::set<std::string> documented;
    for (const tooltest::TableRow& row :
         tooltest::TableAfter(CONFIGURATION_PAGE, "### [" + section + "]")) {
      const std::optional<std::string> key = tooltest::Literal(row.at("Key"));
      ASSERT_TRUE(key) << row.at("Key");
      documented.insert(*key);
      if (*key == kReadOnlyKey) continue;
      const auto value = saved.at(section).find(*key);
      ASSERT_NE(value, saved.at(section).end()) << *key << " is on the page, not in the file";
      if (const std::optional<std::string> expected = DocumentedDefault(row.at("Default"))) {
        EXPECT_EQ(value->second, *expected) << *key;
      }
    }
    std::set<std::string> written;
    for (const auto& [key, value] : saved.at(section)) written.insert(key);
    if (section == "DoorlockOption") written.insert(kReadOnlyKey);
    EXPECT_EQ(documented, written);
  }
}

TEST_F(ConfigurationPageTest, TheKeyTheGatewayOnlyReadsIsReadAndKeptAsItStands) {
  const std::filesystem::path file = dir_ / "Option.ini";
  Put(file, "[DoorlockOption]\r\nRecordStore=dbname=hotel\r\n");
  TSysOption sysOption(file, "initial");
  sysOption.Load();
  EXPECT_EQ(sysOption.RecordStore, "dbname=hotel");
  sysOption.Save();
  EXPECT_EQ(ReadIni(Get(file)).at("DoorlockOption").at(kReadOnlyKey), "dbname=hotel");
}

TEST_F(ConfigurationPageTest, GivesTheInitialPasswordTheInstallationShips) {
  const std::vector<tooltest::TableRow> rows =
      tooltest::TableAfter(CONFIGURATION_PAGE, "## Install.ini");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(tooltest::Literal(rows[0].at("Key")), "InitialAdminPassword");
  EXPECT_EQ(tooltest::Literal(rows[0].at("Delivered")),
            ReadInitialAdminPassword(SHIPPED_INSTALL_INI));
}

}  // namespace
}  // namespace lockgate
