// The reader model's firmware rules, request by request.
#include "sim/reader/reader.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "dactyl/dactyl.h"
#include "tools/fp-templategen/templategen.h"

namespace readersim {
namespace {

namespace fw = wire::reader;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr mifare::Uid kUid = {0x9A, 0x3C, 0x11, 0x05};

// Puts the lead bytes and the code in front of the parameters. It does not compare the length with
// the command's, so tests can build malformed requests with it: Message(fw::kCheck) has three
// bytes and lacks its parameter.
Bytes Message(const fw::Command& command, Bytes parameters = {}) {
  parameters.insert(parameters.begin(), {fw::kMessageLead0, fw::kMessageLead1, command.code});
  return parameters;
}

// The resize pads short data with zeros, so even a release, which passes no data, has the full
// handshake length.
Bytes Handshake(uint8_t type, Bytes data) {
  Bytes parameters(fw::kHandshakePrefix.begin(), fw::kHandshakePrefix.end());
  parameters.push_back(type);
  data.resize(fw::kHandshakeDataLength);
  parameters.insert(parameters.end(), data.begin(), data.end());
  return Message(fw::kHandshake, parameters);
}

// The reply body: the bytes after the two leading ones.
Bytes Body(const Bytes& reply) {
  // A release gets an empty reply; the size check turns that into an empty body instead of forming
  // a range past the end.
  return reply.size() < 2 ? Bytes{} : Bytes(reply.begin() + 2, reply.end());
}

// The status sits at a different place for different commands, so the command supplies the offset.
// With at(), a body too short to hold it throws instead of being read past its end.
uint8_t StatusOf(const fw::Command& command, const Bytes& reply) {
  return Body(reply).at(command.status_at);
}

Template AsTemplate(const templategen::Record& record) {
  Template finger;
  std::copy(record.begin(), record.end(), finger.begin());
  return finger;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto corpus = templategen::MakeCorpus(11, 2, 2);
    for (const auto& record : corpus) fingers_.push_back(AsTemplate(record));
    // Without a finger, captures answer at once. The tests about waiting set a longer wait of
    // their own.
    reader_.SetFingerWait(0ms);
  }

  Bytes Send(const Bytes& message, Interface interface = Interface::kSerial) {
    return reader_.Handle(message, interface);
  }

  // Challenge, answer by the shared rule; the status of the answer.
  uint8_t OpenHandshake(Interface interface = Interface::kSerial) {
    // Plays the host's side: send a tick, take the reader's response from the challenge reply,
    // derive the answer from both and send it twice. Both messages go over the same interface.
    // Callers compare the returned status with kStatusOk before they go on.
    const fw::Tick tick = fw::TickBytes(123456);
    const Bytes challenge =
        Body(Send(Handshake(fw::kHandshakeChallenge, {tick.begin(), tick.end()}), interface));
    fw::Response response;
    std::copy_n(challenge.begin() + fw::kResponseAt, response.size(), response.begin());
    const fw::Answer answer = fw::HandshakeAnswer(tick, response);
    Bytes twice(answer.begin(), answer.end());
    twice.insert(twice.end(), answer.begin(), answer.end());
    return Body(Send(Handshake(fw::kHandshakeAnswer, twice), interface)).at(0);
  }

  Reader reader_;
  std::vector<Template> fingers_;  // two impressions of finger 0, then two of finger 1
};

TEST_F(ReaderTest, LiveFingerCommandsNeedTheHandshakeAndAReleaseClosesIt) {
  reader_.PlaceFinger(fingers_[0]);
  const Bytes capture = Message(fw::kCaptureTemplate, {0x01});
  // The finger is already on the sensor, so this refusal can only come from the closed handshake.
  EXPECT_EQ(StatusOf(fw::kCaptureTemplate, Send(capture)), fw::kStatusRefused);

  ASSERT_EQ(OpenHandshake(), fw::kStatusOk);
  EXPECT_EQ(StatusOf(fw::kCaptureTemplate, Send(capture)), fw::kStatusOk);
  EXPECT_EQ(reader_.TemplateBuffer(), fingers_[0]);

  EXPECT_TRUE(Send(Handshake(fw::kHandshakeRelease, {})).empty()) << "a release is not answered";
  EXPECT_FALSE(reader_.handshake_open());
  EXPECT_EQ(StatusOf(fw::kVerify, Send(Message(fw::kVerify))), fw::kStatusRefused);
}

TEST_F(ReaderTest, AWrongAnswerKeepsTheHandshakeShut) {
  const fw::Tick tick = fw::TickBytes(99);
  Send(Handshake(fw::kHandshakeChallenge, {tick.begin(), tick.end()}));
  // Both halves agree, as they do in a proper answer, so it is the value that is wrong and not the
  // repetition.
  const Bytes reply = Send(Handshake(fw::kHandshakeAnswer, {1, 2, 3, 4, 1, 2, 3, 4}));
  EXPECT_EQ(Body(reply).at(0), kStatusBadAnswer);
  EXPECT_FALSE(reader_.handshake_open());
  // An answer without a challenge before it is wrong as well.
  EXPECT_EQ(Body(Send(Handshake(fw::kHandshakeAnswer, {}))).at(0), kStatusBadAnswer);
}

TEST_F(ReaderTest, OnlyTheSerialLineCapturesACharacterWithoutTheHandshake) {
  // No handshake is opened in this test, so the serial capture succeeds without one while the same
  // request is refused on the other two interfaces.
  reader_.PlaceFinger(fingers_[2]);
  const Bytes capture = Message(fw::kCaptureCharacter);
  EXPECT_EQ(StatusOf(fw::kCaptureCharacter, Send(capture, Interface::kSerial)), fw::kStatusOk);
  EXPECT_EQ(reader_.TemplateBuffer(), fingers_[2]);
  for (Interface usb : {Interface::kHid, Interface::kPipe}) {
    EXPECT_EQ(StatusOf(fw::kCaptureCharacter, Send(capture, usb)), fw::kStatusRefused);
  }
}

TEST_F(ReaderTest, VerifyScoresTheFingerAgainstTheBufferWithTheMatcher) {
  // Checks the matcher directly first, at the level the reader starts with: two impressions of one
  // finger match, and impressions of different fingers do not. If the generated templates stopped
  // behaving so, the test would end here and not look like a reader failure.
  ASSERT_EQ(MatchFinger(fingers_[0].data(), fingers_[1].data(), kDefaultMatchLevel), DACTYL_OK);
  ASSERT_NE(MatchFinger(fingers_[0].data(), fingers_[2].data(), kDefaultMatchLevel), DACTYL_OK);
  reader_.SetTemplateBuffer(fingers_[1]);
  ASSERT_EQ(OpenHandshake(), fw::kStatusOk);
  reader_.PlaceFinger(fingers_[0]);
  EXPECT_EQ(StatusOf(fw::kVerify, Send(Message(fw::kVerify))), fw::kStatusOk);
  // The buffer still holds the set template of finger 0 while finger 1 is now on the sensor. The
  // handshake opened once above serves all three verifies.
  reader_.PlaceFinger(fingers_[2]);
  EXPECT_EQ(StatusOf(fw::kVerify, Send(Message(fw::kVerify))), kStatusNoMatch);
  reader_.LiftFinger();
  EXPECT_EQ(StatusOf(fw::kVerify, Send(Message(fw::kVerify))), kStatusNoFinger);
}

TEST_F(ReaderTest, ACaptureWaitsForTheFingerToBePlaced) {
  reader_.SetFingerWait(20s);
  ASSERT_EQ(OpenHandshake(), fw::kStatusOk);
  // Send blocks until a finger comes, so it needs a thread of its own. The async policy matters: a
  // deferred call would not start until get(), and the wait_for below would report deferred
  // instead of timeout.
  auto reply =
      std::async(std::launch::async, [&] { return Send(Message(fw::kCaptureTemplate, {0x00})); });
  // Still unanswered after 50 ms, the capture is really waiting. The 20-second limit leaves ample
  // room for the finger placed next to arrive in time.
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  reader_.PlaceFinger(fingers_[3]);
  EXPECT_EQ(StatusOf(fw::kCaptureTemplate, reply.get()), fw::kStatusOk);
  EXPECT_EQ(reader_.TemplateBuffer(), fingers_[3]);
}

TEST_F(ReaderTest, StopWaitingAnswersAWaitingCaptureAtOnce) {
  reader_.SetFingerWait(60s);
  ASSERT_EQ(OpenHandshake(), fw::kStatusOk);
  auto reply = std::async(std::launch::async, [&] { return Send(Message(fw::kVerify)); });
  EXPECT_EQ(reply.wait_for(50ms), std::future_status::timeout);
  reader_.StopWaiting();
  // A stopped wait answers with the same status as one that ran out; without StopWaiting, get()
  // would block for the full minute.
  EXPECT_EQ(StatusOf(fw::kVerify, reply.get()), kStatusNoFinger);
}

TEST_F(ReaderTest, MovesTheTemplateBufferInChunksOfTheInterfacesSize) {
  Template buffer;
  // The cast wraps at 256, so each byte holds its offset modulo 256.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i);
  reader_.SetTemplateBuffer(buffer);
  struct Case {
    Interface interface;
    size_t length;
  };
  for (const Case& c :
       {Case{Interface::kSerial, 128}, Case{Interface::kPipe, 128}, Case{Interface::kHid, 32}}) {
    // Chunks are numbered from 1, so chunk n starts at (n - 1) * length: with 128-byte chunks,
    // number 2 starts at byte 128, and with 32-byte chunks at byte 32. The last number is valid
    // and the one after it is refused.
    const size_t last = fw::ChunkCount(c.length);
    const Bytes body =
        Body(Send(Message(fw::kReadChunk, {static_cast<uint8_t>(last)}), c.interface));
    ASSERT_EQ(body.size(), fw::kChunkDataAt + c.length);
    EXPECT_EQ(body[fw::kChunkDataAt], buffer[(last - 1) * c.length]);
    EXPECT_EQ(Body(Send(Message(fw::kReadChunk, {static_cast<uint8_t>(last + 1)}), c.interface)),
              Bytes{fw::kStatusBadRequest});

    Bytes write = {static_cast<uint8_t>(last)};
    write.insert(write.end(), c.length, 0xA5);
    EXPECT_EQ(StatusOf(fw::kWriteChunk, Send(Message(fw::kWriteChunk, write), c.interface)),
              fw::kStatusOk);
    // The last chunk has to reach the very end of the template, so its final byte shows that the
    // offset and the length were both right.
    EXPECT_EQ(reader_.TemplateBuffer()[fw::kTemplateLength - 1], 0xA5);
    // One byte short, the request carries 127 or 31 data bytes. The reader wants exactly the
    // interface's chunk length and does not accept a partial chunk.
    write.pop_back();
    EXPECT_EQ(StatusOf(fw::kWriteChunk, Send(Message(fw::kWriteChunk, write), c.interface)),
              fw::kStatusBadRequest)
        << "a chunk of the other interface's size";
    // The write left 0xA5 over the last chunk. Without restoring the pattern, the next interface's
    // read would be compared with bytes that are no longer there.
    reader_.SetTemplateBuffer(buffer);
  }
}

TEST_F(ReaderTest, IssuesLoadsAndErasesTheCardsTemplateThroughItsRecord) {
  const Bytes info = Message(fw::kReadCardInfo, {fw::kCardTypeCode, 0x02});
  // The request is well formed, so an empty field is reported as no card rather than as a bad
  // request.
  EXPECT_EQ(StatusOf(fw::kReadCardInfo, Send(info)), fw::kStatusNoCard);
  reader_.PlaceCard(FingerprintCard::Blank(kUid));
  Bytes body = Body(Send(info));
  ASSERT_EQ(body.size(), fw::kCardInfoAt + fw::kCardInfoLength);
  EXPECT_EQ(body[fw::kCardInfoAt + fw::kCardInfoMarkerAt], 0x00);
  const Bytes load = Message(fw::kLoadCardTemplate, {fw::kCardTypeCode, 0x02});
  EXPECT_EQ(StatusOf(fw::kLoadCardTemplate, Send(load)), kStatusNoTemplate);

  reader_.SetTemplateBuffer(fingers_[0]);
  EXPECT_EQ(StatusOf(fw::kIssueCardTemplate,
                     Send(Message(fw::kIssueCardTemplate, {fw::kCardTypeCode, 0x02, 0x07}))),
            fw::kStatusOk);
  body = Body(Send(info));
  EXPECT_EQ(body[fw::kCardInfoAt + fw::kCardInfoMarkerAt], fw::kCardInfoTemplateMarker);
  EXPECT_EQ(body[fw::kCardInfoAt + fw::kCardInfoFlagAt], fw::kCardInfoTemplateFlag);
  // Clearing the buffer makes sure that the template found after the load came from the card and
  // was not left over from the issue.
  reader_.SetTemplateBuffer({});
  EXPECT_EQ(StatusOf(fw::kLoadCardTemplate, Send(load)), fw::kStatusOk);
  EXPECT_EQ(reader_.TemplateBuffer(), fingers_[0]);

  EXPECT_EQ(StatusOf(fw::kEraseCardTemplate,
                     Send(Message(fw::kEraseCardTemplate, {fw::kCardTypeCode, 0x02}))),
            fw::kStatusOk);
  // Card() returns a copy, so this looks at the card as it is after the erase. The load that
  // follows answers as it did for the blank card.
  EXPECT_FALSE(reader_.Card()->finger);
  EXPECT_EQ(StatusOf(fw::kLoadCardTemplate, Send(load)), kStatusNoTemplate);
  // A card is still in the field, so the refusal comes from the card type byte alone.
  EXPECT_EQ(StatusOf(fw::kReadCardInfo, Send(Message(fw::kReadCardInfo, {0x0C, 0x02}))),
            fw::kStatusBadRequest)
      << "a card type the reader does not know";
}

TEST_F(ReaderTest, ReadsAndWritesCardDataBehindTheSectorKey) {
  reader_.PlaceCard(FingerprintCard::Blank(kUid));
  // Builds the parameters in wire order: card type, block, sector, byte count, key option, the key
  // as one repeated byte, then any data. Option 0 picks key A and 1 picks key B. The count is
  // passed apart from the data so that a test can make the two disagree.
  auto card_data = [](const fw::Command& command, uint8_t count, uint8_t option, uint8_t key_byte,
                      Bytes data = {}) {
    Bytes parameters = {fw::kCardTypeCode, 1, 2, count, option};  // block 1 of sector 2
    parameters.insert(parameters.end(), fw::kCardDataKeyLength, key_byte);
    parameters.insert(parameters.end(), data.begin(), data.end());
    return Message(command, parameters);
  };
  // Twenty bytes do not fit one 16-byte block: 16 go into block 1 of the sector and the other 4
  // into block 2. This exercises both the step to the next block and a partly filled one.
  Bytes data(20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x70 + i);
  EXPECT_EQ(Body(Send(card_data(fw::kWriteCardData, 20, 0, 0xFF, data))), Bytes{fw::kStatusDone});
  // A successful read answers with the bare data and no status in front, whereas a failure is a
  // single status byte. That is why whole bodies are compared here.
  EXPECT_EQ(Body(Send(card_data(fw::kReadCardData, 20, 0, 0xFF))), data);
  // A factory sector's key B is readable, so the card refuses it as a key.
  EXPECT_EQ(Body(Send(card_data(fw::kReadCardData, 20, 1, 0xFF))), Bytes{kStatusDenied});
  // This key is not the one a blank card has, so authentication fails before access conditions
  // matter, unlike the key B case above.
  EXPECT_EQ(Body(Send(card_data(fw::kReadCardData, 16, 0, 0x00))), Bytes{kStatusAuthFailed});
  EXPECT_EQ(Body(Send(card_data(fw::kReadCardData, 16, 2, 0xFF))), Bytes{fw::kStatusBadRequest});
  EXPECT_EQ(Body(Send(card_data(fw::kWriteCardData, 20, 0, 0xFF, {1, 2}))),
            Bytes{fw::kStatusBadRequest})
      << "fewer data bytes than the count";
  EXPECT_EQ(Body(Send(Message(fw::kReadCardId, {fw::kCardTypeCode}))),
            Bytes(kUid.begin(), kUid.end()));
  reader_.RemoveCard();
  // The same key and block were good while the card was there, so only its removal explains the
  // status.
  EXPECT_EQ(Body(Send(card_data(fw::kReadCardData, 16, 0, 0xFF))), Bytes{fw::kStatusNoCard});
  EXPECT_EQ(Body(Send(Message(fw::kReadCardId, {fw::kCardTypeCode}))), Bytes{fw::kStatusNoCard});
}

TEST_F(ReaderTest, KeepsThePasswordUnmaskedAndAnswersTheSimpleCommands) {
  // Includes bytes that are not digits, 0x00 and 0xFF among them, so the unmasking must give back
  // arbitrary values and must not stop at a zero.
  const fw::Password password = {'4', '2', '7', 0x00, 0x7E, 0xFF};
  const fw::Password masked = fw::MaskPassword(password);
  EXPECT_EQ(
      StatusOf(fw::kLoadPassword, Send(Message(fw::kLoadPassword, {masked.begin(), masked.end()}))),
      fw::kStatusOk);
  EXPECT_EQ(reader_.password(), password);
  EXPECT_EQ(StatusOf(fw::kCheck, Send(Message(fw::kCheck, {0x00}))), fw::kStatusOk);
  EXPECT_EQ(StatusOf(fw::kBeep, Send(Message(fw::kBeep, {0x03}))), fw::kStatusOk);
  EXPECT_EQ(reader_.beeps(), Bytes{0x03});
  EXPECT_EQ(Body(Send(Message(fw::kEjectCard, {0x00}))), Bytes{fw::kStatusDone});
  EXPECT_EQ(reader_.ejections(), 1);
  const std::string version = kDefaultVersion;
  // The version text is the whole body, with neither a status before it nor a terminating zero
  // after it.
  EXPECT_EQ(Body(Send(Message(fw::kGetVersion, {0x00}))), Bytes(version.begin(), version.end()));
  // A request the reader cannot read: wrong length, unknown code, wrong lead bytes.
  EXPECT_EQ(StatusOf(fw::kCheck, Send(Message(fw::kCheck))), fw::kStatusBadRequest);
  // When the code or the lead bytes are not recognised, no command's status offset applies, so the
  // test compares the entire two-byte body.
  EXPECT_EQ(Body(Send(Message({0x55, 3, false, 0}))), (Bytes{0x02, 0x02}));
  // Only the first lead byte differs from the accepted check request: 0xFE instead of 0xFF.
  EXPECT_EQ(Body(Send({0xFE, 0x00, fw::kCheck.code, 0x00})), (Bytes{0x02, 0x02}));
}

TEST_F(ReaderTest, CapturesImagesOnlyOnThePipesAndGeneratesFromThem) {
  reader_.PlaceFinger(fingers_[1]);
  ASSERT_EQ(OpenHandshake(Interface::kPipe), fw::kStatusOk);
  // The handshake is open and a finger is present, yet there is no image to work from until a
  // capture has been made.
  EXPECT_EQ(StatusOf(fw::kGenTemplate, Send(Message(fw::kGenTemplate), Interface::kPipe)),
            kStatusNoImage);
  // The handshake belongs to the reader and not to one interface, so it is open here as well. The
  // serial line therefore answers with a bad request, not a refusal: it does not offer this
  // command at all.
  EXPECT_EQ(StatusOf(fw::kCaptureImage, Send(Message(fw::kCaptureImage), Interface::kSerial)),
            fw::kStatusBadRequest);
  EXPECT_EQ(StatusOf(fw::kCaptureImage, Send(Message(fw::kCaptureImage), Interface::kPipe)),
            fw::kStatusOk);
  const auto image = reader_.CapturedImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), fw::kImageLength);
  // The image is a function of the template, so the expected one can be computed afresh; the next
  // check shows that another finger gives a different picture.
  EXPECT_EQ(*image, ImageOfFinger(fingers_[1]));
  EXPECT_NE(*image, ImageOfFinger(fingers_[2]));
  EXPECT_EQ(StatusOf(fw::kGenCharacter, Send(Message(fw::kGenCharacter), Interface::kPipe)),
            fw::kStatusOk);
  // Nothing filled the buffer before this, so its content comes from the generate step, which
  // yields the exact template of the finger that the image capture saw.
  EXPECT_EQ(reader_.TemplateBuffer(), fingers_[1]);
}

}  // namespace
}  // namespace readersim
