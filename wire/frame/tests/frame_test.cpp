/*
 * Checks the codec against frames written out as literal bytes, then against itself. The checksum
 * and Encode tests come first, and later tests lean on them: they build replies with Encode, cut
 * the preamble off with FromFlag and pass the rest to DecodeReply. The Receiver tests feed whole
 * streams, with noise, an echo or an overlong frame, and look at the consumed count, the state and
 * the stored bytes.
 */
#include "wire/frame/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace wire::frame {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

Bytes Preamble() { return Bytes(kPreambleLength, 0xFF); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The frame from its opening flag on, as a transport hands a reply over.
Bytes FromFlag(const Bytes& frame) { return Bytes(frame.begin() + kFlagOffset, frame.end()); }

TEST(ChecksumTest, MakesTheMessageSumToZero) {
  struct Case {
    Bytes message;
    uint8_t checksum;
  };
  // FF 00 DF 0B sums to 0x1E9, so its checksum is 0x17; the empty message needs 0.
  for (const Case& c : {Case{{0xFF, 0x00, 0x2D, 0x00}, 0xD4}, Case{{0xFF, 0x00, 0xF3, 0x00}, 0x0E},
                        Case{{0xFF, 0x00, 0xDF, 0x0B}, 0x17}, Case{{}, 0x00}}) {
    EXPECT_EQ(Checksum(c.message), c.checksum);
    Bytes with_checksum = Concat(c.message, {c.checksum});
    EXPECT_TRUE(SumsToZero(with_checksum));
  }
}

TEST(EncodeTest, FramesTheCheckCommand) {
  EncodedFrame frame = Encode(Bytes{0xFF, 0x00, 0x2D, 0x00});
  ASSERT_EQ(frame.error, FrameError::kNone);
  EXPECT_EQ(frame.bytes.size(), 22u);
  EXPECT_THAT(frame.bytes,
              ElementsAreArray(Concat(Preamble(), {0x7E, 0xFF, 0x00, 0x2D, 0x00, 0xD4, 0x7E})));
  EXPECT_EQ(frame.bytes[kFlagOffset], kFlag);
}

TEST(EncodeTest, StuffsFlagAndEscapeBytesInMessageAndChecksum) {
  // FF 00 83 00 sums to 0x82, so its checksum is the flag byte itself.
  EXPECT_THAT(FromFlag(Encode(Bytes{0xFF, 0x00, 0x83, 0x00}).bytes),
              ElementsAre(0x7E, 0xFF, 0x00, 0x83, 0x00, 0x7D, 0x5E, 0x7E));
  // The sum is 0x1FA, so the checksum 0x06 travels plain while 7E and 7D become 7D 5E and 7D 5D.
  EXPECT_THAT(FromFlag(Encode(Bytes{0xFF, 0x00, 0x7E, 0x7D}).bytes),
              ElementsAre(0x7E, 0xFF, 0x00, 0x7D, 0x5E, 0x7D, 0x5D, 0x06, 0x7E));
}

TEST(EncodeTest, RefusesFramesLongerThanTheEncoderBuffer) {
  // Unstuffed, a message of L bytes frames into L + 18 bytes.
  EXPECT_EQ(Encode(Bytes(238, 0x00)).bytes.size(), kMaxFrameLength);
  EXPECT_EQ(Encode(Bytes(239, 0x00)).error, FrameError::kTooLong);
  EXPECT_TRUE(Encode(Bytes(239, 0x00)).bytes.empty());

  // A 128-byte chunk write fits while at most 106 of its bytes need stuffing.
  Bytes chunk_write = Concat({0xFF, 0x00, 0x24, 0x01}, Concat(Bytes(106, 0x7D), Bytes(22, 0x01)));
  // A stuffed checksum would take one more byte and spoil the count 15 + 1 + 4 + 2 * 106 + 22 + 1
  // + 1 = 256.
  ASSERT_NE(Checksum(chunk_write), kFlag);
  ASSERT_NE(Checksum(chunk_write), kEscape);
  EXPECT_EQ(Encode(chunk_write).bytes.size(), kMaxFrameLength);
  // Index 110 is the first of the 0x01 bytes; as a flag it takes two bytes, and the frame would
  // reach 257.
  chunk_write[4 + 106] = 0x7E;
  EXPECT_EQ(Encode(chunk_write).error, FrameError::kTooLong);
}

TEST(DecodeReplyTest, RoundTripsEncodedMessages) {
  for (const Bytes& message : {Bytes{0xFF, 0x00, 0x2D, 0x00}, Bytes{0xFF, 0x00, 0x83, 0x00},
                               Bytes{0xFF, 0x00, 0x7E, 0x7D, 0x7E, 0x00, 0x7D}}) {
    for (ClosingRule rule : {ClosingRule::kLastByte, ClosingRule::kFirstFlag}) {
      DecodedReply reply = DecodeReply(FromFlag(Encode(message).bytes), rule);
      ASSERT_EQ(reply.error, FrameError::kNone) << FrameErrorText(reply.error);
      // The decoder drops the two leading bytes and the checksum, which leaves the message from
      // its third byte on.
      EXPECT_THAT(reply.body, ElementsAreArray(message.begin() + 2, message.end()));
    }
  }
}

TEST(DecodeReplyTest, RefusesMalformedReplies) {
  struct Case {
    const char* what;
    Bytes received;
    ClosingRule rule;
    FrameError error;
  };
  const ClosingRule kSerial = ClosingRule::kLastByte;
  const ClosingRule kUsb = ClosingRule::kFirstFlag;
  // The short frame FF 00 01 sums to 0 modulo 256, so only its length can refuse it; FF 00 00 02
  // sums to 1 and is long enough, so only its checksum can.
  const Case cases[] = {
      {"nothing received", {}, kSerial, FrameError::kNoOpeningFlag},
      {"noise first", {0x00, 0x7E, 0xFF, 0x00, 0x00, 0x01, 0x7E}, kUsb, FrameError::kNoOpeningFlag},
      {"no closing flag", {0x7E, 0xFF, 0x00, 0x00, 0x01}, kUsb, FrameError::kNoClosingFlag},
      {"three decoded bytes", {0x7E, 0xFF, 0x00, 0x01, 0x7E}, kSerial, FrameError::kTooShort},
      {"empty frame", {0x7E, 0x7E}, kUsb, FrameError::kTooShort},
      {"success status, wrong checksum",
       {0x7E, 0xFF, 0x00, 0x00, 0x02, 0x7E},
       kSerial,
       FrameError::kBadChecksum},
      {"byte after the closing flag",
       {0x7E, 0xFF, 0x00, 0x00, 0x01, 0x7E, 0x00},
       kSerial,
       FrameError::kBytesAfterFrame},
      {"second frame after the closing flag",
       {0x7E, 0xFF, 0x00, 0x00, 0x01, 0x7E, 0x7E},
       kSerial,
       FrameError::kBytesAfterFrame},
      {"escape before the closing flag",
       {0x7E, 0xFF, 0x00, 0x00, 0x01, 0x7D, 0x7E},
       kSerial,
       FrameError::kDanglingEscape},
  };
  for (const Case& c : cases) {
    DecodedReply reply = DecodeReply(c.received, c.rule);
    EXPECT_EQ(reply.error, c.error) << c.what << ": " << FrameErrorText(reply.error);
    EXPECT_TRUE(reply.body.empty()) << c.what;
  }
}

TEST(DecodeReplyTest, UsbRuleIgnoresReportPaddingAfterTheFrame) {
  Bytes report = {0x7E, 0xFF, 0x00, 0x00, 0x01, 0x7E};
  report.resize(64, 0x00);
  // A flag inside the padding: the frame must end at index 5, not here.
  report[10] = 0x7E;
  DecodedReply reply = DecodeReply(report, ClosingRule::kFirstFlag);
  ASSERT_EQ(reply.error, FrameError::kNone);
  EXPECT_THAT(reply.body, ElementsAre(0x00));
}

TEST(DecodeReplyTest, HoldsAtMostTwoHundredDecodedBytes) {
  auto reply_of = [](size_t decoded) {
    // Encode adds the checksum, so decoded - 1 message bytes make decoded unescaped ones. FF and
    // zeros give the checksum 0x01, so nothing is stuffed, and the 201-byte case frames into 218
    // bytes, within Encode's own bound.
    Bytes message(decoded - 1, 0x00);
    message[0] = 0xFF;
    return DecodeReply(FromFlag(Encode(message).bytes), ClosingRule::kLastByte);
  };
  EXPECT_EQ(reply_of(kMaxReplyLength).body.size(), kMaxReplyLength - 3);
  EXPECT_EQ(reply_of(kMaxReplyLength + 1).error, FrameError::kTooLong);
  // These zeros sum to 0, so the length alone refuses them.
  EXPECT_EQ(ReplyFromUnescaped(Bytes(kMaxReplyLength + 1, 0x00)).error, FrameError::kTooLong);
}

TEST(ReceiverTest, DropsNoiseAndUnescapesUpToTheClosingFlag) {
  Receiver receiver(kMaxFrameLength);
  // The 7D before the opening flag is noise too and must not leave an escape pending; the 55 after
  // the closing flag stays unread.
  const Bytes stream = {0xFF, 0x00, 0x7D, 0x7E, 0xFF, 0x00, 0x7D,
                        0x5E, 0x7D, 0x5D, 0x06, 0x7E, 0x55};
  EXPECT_EQ(receiver.Feed(stream), stream.size() - 1);
  ASSERT_TRUE(receiver.complete());
  EXPECT_THAT(receiver.frame(), ElementsAre(0xFF, 0x00, 0x7E, 0x7D, 0x06));
  EXPECT_TRUE(SumsToZero(receiver.frame()));
  EXPECT_EQ(receiver.Feed(uint8_t{0x55}), Receiver::State::kComplete);
  EXPECT_EQ(receiver.frame().size(), 5u);
}

TEST(ReceiverTest, TakesFramesOneAfterAnotherAcrossResets) {
  // An echoing line returns the request before the reply.
  Bytes request = Encode(Bytes{0xFF, 0x00, 0xF3, 0x00}).bytes;
  Bytes reply = Encode(Bytes{0x00, 0x00, 'V', '1'}).bytes;
  Bytes line = Concat(request, reply);

  Receiver receiver(kMaxFrameLength);
  size_t consumed = receiver.Feed(line);
  ASSERT_TRUE(receiver.complete());
  EXPECT_THAT(receiver.frame(), ElementsAre(0xFF, 0x00, 0xF3, 0x00, 0x0E));
  receiver.Reset();
  // The rest starts with the reply's preamble, which the receiver drops while it waits for a flag.
  receiver.Feed(std::span(line).subspan(consumed));
  ASSERT_TRUE(receiver.complete());
  EXPECT_THAT(receiver.frame(), ElementsAre(0x00, 0x00, 'V', '1', Checksum(Bytes{'V', '1'})));
}

// Receiver puts no lower bound on a frame; ReplyFromUnescaped is what refuses short ones.
TEST(ReceiverTest, EmptyFrameCompletesWithNoBytes) {
  Receiver receiver(kMaxFrameLength);
  EXPECT_EQ(receiver.Feed(Bytes{0x7E, 0x7E}), 2u);
  EXPECT_TRUE(receiver.complete());
  EXPECT_TRUE(receiver.frame().empty());
}

TEST(ReceiverTest, FailsInsteadOfStoringPastItsCapacity) {
  Receiver receiver(4);
  // 7D 5E takes one place, so seven bytes fed leave four stored.
  EXPECT_EQ(receiver.Feed(Bytes{0x7E, 1, 2, 3, 0x7D, 0x5E, 0x7E}), 7u);
  ASSERT_TRUE(receiver.complete());

  receiver.Reset();
  const Bytes too_long = {0x7E, 1, 2, 3, 4, 5, 0x7E};
  // The 5 finds no room and fails the frame, so the closing flag is left unconsumed.
  EXPECT_EQ(receiver.Feed(too_long), 6u);
  EXPECT_EQ(receiver.state(), Receiver::State::kFailed);
  EXPECT_EQ(receiver.error(), FrameError::kTooLong);
  EXPECT_EQ(receiver.frame().size(), 4u);
  // A flag does not open a new frame here: a failed receiver ignores input until Reset.
  EXPECT_EQ(receiver.Feed(uint8_t{0x7E}), Receiver::State::kFailed);
}

TEST(ReceiverTest, EscapeBeforeTheClosingFlagFailsTheFrame) {
  Receiver receiver(kMaxFrameLength);
  // The flag ends the frame even after 7D; it is not unescaped into 0x5E.
  receiver.Feed(Bytes{0x7E, 1, 0x7D, 0x7E});
  EXPECT_EQ(receiver.state(), Receiver::State::kFailed);
  EXPECT_EQ(receiver.error(), FrameError::kDanglingEscape);
}

}  // namespace
}  // namespace wire::frame
