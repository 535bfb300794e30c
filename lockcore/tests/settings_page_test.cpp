// docs/configuration.md held to LockCore's settings: the keys of LockCore.ini on the page are the
// ones LockCore reads, with the defaults it gives them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "lockcore/settings.h"
#include "tools/testing/doc_tables.h"

namespace lockcore {
namespace {

TEST(SettingsPage, GivesEveryLockCoreIniKeyWithItsDefault) {
  std::string pattern = (std::filesystem::temp_directory_path() / "lockcore-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / kSettingsFileName) << "[LockCore]\r\nHotelCode=0123456789ABCDEF01234567\r\n";
  const auto loaded = LoadSettings(dir);
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(std::holds_alternative<Settings>(loaded));
  const Settings& settings = std::get<Settings>(loaded);

  // Each key as LockCore holds it once read; HotelCode has no default to compare.
  const std::map<std::string, std::function<std::string()>> read = {
      {"HotelCode", [] { return std::string("(required)"); }},
      {"Sector", [&] { return std::to_string(settings.sector); }},
      {"KeyMode", [&] { return std::to_string(settings.keyMode); }},
      {"Word", [&] { return settings.word; }},
      {"CardNoFile", [&] { return settings.cardNoFile.filename().string(); }},
      {"CardNumberStore", [&] { return settings.cardNumberStore; }},
  };
  std::set<std::string> documented;
  for (const tooltest::TableRow& row :
       tooltest::TableAfter(CONFIGURATION_PAGE, "## LockCore.ini")) {
    const std::optional<std::string> key = tooltest::Literal(row.at("Key"));
    ASSERT_TRUE(key && read.count(*key)) << row.at("Key") << " is no key LockCore reads";
    documented.insert(*key);
    const std::string& cell = row.at("Default");
    const std::string expected = cell == "(empty)" ? "" : tooltest::Literal(cell).value_or(cell);
    EXPECT_EQ(expected, read.at(*key)()) << *key;
  }
  EXPECT_EQ(documented.size(), read.size()) << "a key LockCore reads is not on the page";
}

}  // namespace
}  // namespace lockcore
