/*
 * Checks the exact text Render gives for two contrasting records, one with every time set and one
 * with none, and for an empty list. The table is compared by screen columns, CSV and JSON as whole
 * strings, so a change to a field, its order or its escaping shows up here.
 */
#include "tools/lockgate-records/records_format.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace lockgaterecords {
namespace {

using ::testing::ElementsAre;

// Sets only the three texts. The expected outputs rely on the defaults of the rest: no times,
// false flags and a CardType of 0.
lockgate::TIssuedCard Card(std::string roomNo, std::string guestName, std::string cardNo) {
  lockgate::TIssuedCard card;
  card.RoomNo = std::move(roomNo);
  card.GuestName = std::move(guestName);
  card.CardNo = std::move(cardNo);
  return card;
}

std::vector<lockgate::TIssuedCard> TwoRecords() {
  lockgate::TIssuedCard copy = Card("010203", "张三", "2");
  copy.OpratingTime = *datetime::FromFields({2030, 5, 1, 9, 5, 7, 0});
  copy.IsCopy = true;
  copy.CheckInTime = *datetime::FromFields({2030, 5, 1, 14, 0, 0, 0});
  copy.CheckOutTime = *datetime::FromFields({2030, 5, 3, 12, 0, 0, 0});
  copy.LastCheckInTime = *datetime::FromFields({2030, 5, 1, 13, 30, 0, 0});
  copy.RegisterId = "R-1";
  copy.CardType = 1;
  // A failed attempt, its texts full of what the formats must escape.
  return {copy, Card("A,\"1\"", "O'Brien\\\n", "0")};
}

// The line end that closes the text adds no empty line, so a heading and one record count as two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecordsFormat, TheTableLinesUpWideCharactersByTheirColumns) {
  // Only the first record, because the line break in the second one's guest name would split its
  // table row in two.
  const std::vector<std::string> lines = Lines(Render({TwoRecords()[0]}, Format::kTable));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0],
              ::testing::StartsWith("OpratingTime         RoomNo  GuestName  CardNo  IsCopy  "));
  // 张三 takes 4 of the 9 columns of GuestName, so 5 blanks fill the column and 2 more separate it
  // from the next.
  EXPECT_THAT(lines[1],
              ::testing::StartsWith("2030-05-01 09:05:07  010203  张三       2       true    "));
  // Each column starts at the same place on the screen in both lines.
  EXPECT_EQ(DisplayWidth(lines[0].substr(0, lines[0].find("CheckInTime"))),
            DisplayWidth(lines[1].substr(0, lines[1].find("2030-05-01 14:00:00"))));
  EXPECT_THAT(Lines(Render({}, Format::kTable)),
              ElementsAre(::testing::StartsWith("OpratingTime")));
}

TEST(RecordsFormat, CsvQuotesWhatNeedsItAndLeavesMissingTimesEmpty) {
  // The second record starts with a comma because its first time is missing. The run of commas
  // after its flags stands for three missing times and an empty RegisterId.
  EXPECT_EQ(Render(TwoRecords(), Format::kCsv),
            "OpratingTime,RoomNo,GuestName,CardNo,IsCopy,CardWritten,CheckInTime,CheckOutTime,"
            "LastCheckInTime,RegisterId,CardType\r\n"
            "2030-05-01 09:05:07,010203,张三,2,true,true,2030-05-01 14:00:00,2030-05-03 12:00:00,"
            "2030-05-01 13:30:00,R-1,1\r\n"
            ",\"A,\"\"1\"\"\",\"O'Brien\\\n\",0,false,false,,,,,0\r\n");
}

TEST(RecordsFormat, JsonGivesTypedValuesAndNullForMissingTimes) {
  // Missing times are null but the empty RegisterId is "", a difference that CSV does not show.
  EXPECT_EQ(
      Render(TwoRecords(), Format::kJson),
      "[\n"
      " {\"OpratingTime\": \"2030-05-01 09:05:07\", \"RoomNo\": \"010203\", \"GuestName\": "
      "\"张三\", \"CardNo\": \"2\", \"IsCopy\": true, \"CardWritten\": true, \"CheckInTime\": "
      "\"2030-05-01 14:00:00\", \"CheckOutTime\": \"2030-05-03 12:00:00\", "
      "\"LastCheckInTime\": \"2030-05-01 13:30:00\", \"RegisterId\": \"R-1\", \"CardType\": "
      "1},\n"
      " {\"OpratingTime\": null, \"RoomNo\": \"A,\\\"1\\\"\", \"GuestName\": "
      "\"O'Brien\\\\\\u000a\", \"CardNo\": \"0\", \"IsCopy\": false, \"CardWritten\": false, "
      "\"CheckInTime\": null, \"CheckOutTime\": null, \"LastCheckInTime\": null, "
      "\"RegisterId\": \"\", \"CardType\": 0}\n"
      "]\n");
  EXPECT_EQ(Render({}, Format::kJson), "[]\n");
}

TEST(RecordsFormat, DisplayWidthCountsWideCharactersTwice) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("张三"), 4u);
  // The first character is the full-width W, U+FF37, so the sum is 2 + 1.
  EXPECT_EQ(DisplayWidth("Ｗ1"), 3u);
  EXPECT_EQ(DisplayWidth("\xFF"), 1u);  // a stray byte still takes its place
}

}  // namespace
}  // namespace lockgaterecords
