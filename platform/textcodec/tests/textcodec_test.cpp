/*
 * Checks the conversions between UTF-8 and GBK and the strict UTF-8 check for requests, down to
 * single bytes. The conversions put question marks where they cannot map the input and carry on,
 * so many cases are about how many bytes one mark stands for. The request check is all or nothing:
 * it returns the bytes unchanged or an empty string.
 */
#include "platform/textcodec/textcodec.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using textcodec::DecodeRequestUtf8;
using textcodec::GbkToUtf8;
using textcodec::Utf8ToGbk;

struct GbkPair {
  std::string utf8;
  std::string gbk;
};

TEST(GbkTest, ChineseAndSymbolsRoundTrip) {
  const GbkPair pairs[] = {
      {"", ""},
      {"COM1 (local)", "COM1 (local)"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"手动发行机", "\xCA\xD6\xB6\xAF\xB7\xA2\xD0\xD0\xBB\xFA"},
      {"发卡成功,卡号为:12", "\xB7\xA2\xBF\xA8\xB3\xC9\xB9\xA6,\xBF\xA8\xBA\xC5\xCE\xAA:12"},
      {"密码错误 ！", "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3 \xA3\xA1"},
      // Code page 936 puts the euro sign on the single byte 0x80.
      {"€", "\x80"},
      {"·—", "\xA1\xA4\xA1\xAA"},
  };
  for (const auto& pair : pairs) {
    EXPECT_EQ(Utf8ToGbk(pair.utf8), pair.gbk) << pair.utf8;
    EXPECT_EQ(GbkToUtf8(pair.gbk), pair.utf8) << pair.utf8;
  }
}

// The converter works through a 1024-byte buffer, so this text needs several rounds. The single
// "a" shifts the two-byte codes to odd offsets, so a buffer can fill up in the middle of one.
TEST(GbkTest, TextLongerThanOneConversionBufferRoundTrips) {
  std::string utf8;
  for (int i = 0; i < 3000; ++i) utf8 += i % 7 == 0 ? "a" : "门锁";
  std::string gbk = Utf8ToGbk(utf8);
  // "a" is added 3000 / 7 + 1 = 429 times at one byte and the other 2571 turns add four bytes
  // each: 429 + 10284 = 10713.
  EXPECT_EQ(gbk.size(), 3000u / 7 + 1 + (3000u - (3000u / 7 + 1)) * 4);
  EXPECT_EQ(GbkToUtf8(gbk), utf8);
}

TEST(GbkTest, CharacterGbkLacksBecomesOneQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("A한B😀C"), "A?B?C");
  EXPECT_EQ(Utf8ToGbk("王😀😀"), "\xCD\xF5??");
}

TEST(GbkTest, MalformedUtf8BecomesQuestionMarksPerByte) {
  // Only the lead byte is replaced; the "(" after it is no continuation byte and must survive.
  EXPECT_EQ(Utf8ToGbk("A\xC3(B"), "A?(B");
  EXPECT_EQ(Utf8ToGbk("\xC0\xBC"), "??");         // overlong '<'
  EXPECT_EQ(Utf8ToGbk("\xED\xA0\x80x"), "???x");  // surrogate
  EXPECT_EQ(Utf8ToGbk("x\xE4\xB8"), "x??");       // cut off at the end
}

TEST(GbkTest, BytesThatAreNotGbkBecomeQuestionMarks) {
  // The literal is split because "B" is a hex digit and would otherwise join the escape.
  EXPECT_EQ(GbkToUtf8("A\xFF"
                      "B"),
            "A?B");
  EXPECT_EQ(GbkToUtf8("A\xD6"), "A?");    // lead byte cut off at the end
  // A space (0x20) lies below the trail range, which starts at 0x40, so it is kept.
  EXPECT_EQ(GbkToUtf8("\xD6 x"), "? x");  // lead byte without a trail byte
  // A code in the user-defined area is one unknown character, not two.
  EXPECT_EQ(GbkToUtf8("\xAA\xA1\xD6\xD0"), "?中");
}

TEST(GbkTest, ConvertsOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        // Numbers never overlap between threads (thread 3 uses 30000 to 31999), so text mixed up
        // between threads would show as a mismatch.
        std::string text = "房间(" + std::to_string(t * 10000 + i) + ")发卡成功";
        // Each thread writes only its own slot, which is read after the join, so no lock is
        // needed.
        if (GbkToUtf8(Utf8ToGbk(text)) != text) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int failed : failures) EXPECT_EQ(failed, 0);
}

struct RequestCase {
  const char* name;
  std::string bytes;
  bool well_formed;
};

TEST(DecodeRequestUtf8Test, AcceptsStrictUtf8AndEmptiesAnythingElse) {
  // The cases sit on both sides of each boundary: F4 8F BF BF is U+10FFFF and F4 90 80 80 is
  // U+110000. An overlong form decodes to a value too small for its length: E0 80 BC gives 0x3C,
  // below the three-byte minimum of 0x800.
  const RequestCase cases[] = {
      {"empty", "", true},
      {"ascii", "<Request type=\"ReadCard\"/>", true},
      {"two-byte", "caf\xC3\xA9", true},
      {"three-byte", "<n>张三</n>", true},
      {"four-byte", "<n>\xF0\x9F\x98\x80</n>", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"bad continuation", "a\xC3\x28z", false},
      {"stray continuation", "a\x80z", false},
      {"two-byte cut off", "abc\xC3", false},
      {"three-byte cut off", "abc\xE5\xBC", false},
      {"four-byte cut off", "abc\xF0\x9F\x98", false},
      {"overlong '<'", "\xC0\xBC", false},
      {"overlong NUL", "a\xC0\x80", false},
      {"overlong three-byte", "\xE0\x80\xBC", false},
      {"overlong four-byte", "\xF0\x80\x80\xBC", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"byte FE", "\xFE", false},
      {"byte FF", "a\xFF", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeRequestUtf8(c.bytes), c.well_formed ? c.bytes : std::string()) << c.name;
  }
}

TEST(DecodeRequestUtf8Test, FourByteCharacterReachesGbkAsQuestionMark) {
  std::string text = DecodeRequestUtf8("<n>王\xF0\x9F\x98\x80</n>");
  EXPECT_EQ(Utf8ToGbk(text), "<n>\xCD\xF5?</n>");
}

}  // namespace
