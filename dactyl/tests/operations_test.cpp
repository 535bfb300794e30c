// The operations on every route: the serial line to the reader simulator, and the same reader
// model in its HID form and behind its driver, through the library's own USB transports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dactyl/commands/trace_text.h"
#include "dactyl/result.h"
#include "dactyl/tests/reader_fixture.h"
#include "wire/frame/frame.h"

namespace dactyl::testing {
namespace {

namespace fw = wire::reader;
using ::testing::ElementsAreArray;

constexpr uint8_t kFactoryKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kGuard = 0xEE;
constexpr uint8_t kHs = fw::kHandshake.code;

// A buffer of `size` bytes the call may fill, followed by guard bytes it must not touch.
struct Guarded {
  // In the initialisers `size` is the parameter. The whole buffer starts out as guard bytes, so
  // untouched() can also tell that nothing was written inside the first `size` bytes; with size 0
  // just the eight guards remain.
  explicit Guarded(size_t size) : size(size), bytes(size + 8, kGuard) {}
  uint8_t* data() { return bytes.data(); }
  Bytes contents() const { return Bytes(bytes.begin(), bytes.begin() + size); }
  bool guard_intact() const {
    return std::all_of(bytes.begin() + size, bytes.end(), [](uint8_t b) { return b == kGuard; });
  }
  bool untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kGuard; });
  }
  size_t size;
  Bytes bytes;
};

// Gives both sides of a comparison the same type, since Guarded hands out its contents as Bytes.
Bytes AsBytes(const Template& t) { return Bytes(t.begin(), t.end()); }

// The raw answer to every request with this command code; the others are answered normally.
simlink::Misbehaviour AnswerTo(uint8_t code, Bytes reply) {
  simlink::Misbehaviour mis;
  // The frame is built once, here, and the lambda keeps its own copy, so it does not depend on
  // `reply` living on. An empty optional leaves the message to the reader's normal answer.
  mis.raw_answer = [code, line = simlink::FrameAnswer(reply)](
                       std::span<const uint8_t> message) -> std::optional<Bytes> {
    if (message[fw::kCodeAt] != code) return std::nullopt;
    return line;
  };
  return mis;
}

class OperationsTest : public ReaderFixture {
 protected:
  // The requests of one command code, as the reader got them.
  std::vector<Bytes> RequestsOf(const fw::Command& command) {
    // Returns copies in arrival order of what the reader has recorded so far, so a test that
    // counts the requests of a later call has to use ClearRequests first.
    std::vector<Bytes> found;
    for (const Bytes& request : reader().requests()) {
      if (request[fw::kCodeAt] == command.code) found.push_back(request);
    }
    return found;
  }

  void GiveCardInfo(uint8_t byte0, uint8_t byte16) {
    // Needs a card in place, as the current one is copied and put back changed. The card holds
    // finger 2 whatever the two bytes say, so a result of "no template" can come only from the
    // record.
    auto card = *reader().Card();
    card.info[fw::kCardInfoMarkerAt] = byte0;
    card.info[fw::kCardInfoFlagAt] = byte16;
    card.finger = finger(2);
    reader().PlaceCard(card);
  }

  void ExpectEveryDeviceClosed() { EXPECT_TRUE(usb().AllClosed()); }
};

// ---- What every route does alike.

class EveryRoute : public OperationsTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  int32_t port() const { return GetParam(); }
  // A template of 256 bytes thus takes 8 requests on the HID port and 2 on the others.
  size_t chunk() const { return port() == kHidPort ? 32 : 128; }
};

TEST_P(EveryRoute, MovesTheTemplateBufferInTheTransportsChunks) {
  reader().SetTemplateBuffer(finger(0));
  Guarded out(fw::kTemplateLength);
  ASSERT_EQ(library().ReadTemplateBuffer(port(), out.data()), kOk);
  EXPECT_EQ(out.contents(), AsBytes(finger(0)));
  EXPECT_TRUE(out.guard_intact());
  const auto reads = RequestsOf(fw::kReadChunk);
  ASSERT_EQ(reads.size(), fw::kTemplateLength / chunk());
  // Chunks are numbered from 1, not 0, and asked for in ascending order.
  for (size_t i = 0; i < reads.size(); ++i) EXPECT_EQ(reads[i][3], i + 1);

  ASSERT_EQ(library().WriteTemplateBuffer(port(), finger(3).data()), kOk);
  EXPECT_EQ(reader().TemplateBuffer(), finger(3));
  const auto writes = RequestsOf(fw::kWriteChunk);
  ASSERT_EQ(writes.size(), fw::kTemplateLength / chunk());
  // A write request is the command's fixed part followed by one full chunk, the last one included.
  EXPECT_EQ(writes.back().size(), fw::kWriteChunk.length + chunk());
  ExpectEveryDeviceClosed();
}

TEST_P(EveryRoute, IssuesAFingerprintCardAndVerifiesFingersAgainstIt) {
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().IssueFPCard(port(), 0x01, 0x02, 0x03), kOk);
  ASSERT_TRUE(reader().Card()->finger);
  EXPECT_EQ(*reader().Card()->finger, finger(0));
  EXPECT_EQ(library().CheckFPCardTemplate(port(), 0x02), kOk);

  // Issuing left finger 0's template in the reader's buffer. Clearing it makes sure that the match
  // below rests on the template stored on the card.
  reader().SetTemplateBuffer({});
  reader().PlaceFinger(finger(1));  // the same finger, another impression
  EXPECT_EQ(library().VerifyFPCard(port(), 0x02), kOk);
  reader().PlaceFinger(finger(2));
  // The reader's own status comes back unchanged as the result, here and for the missing finger
  // below.
  EXPECT_EQ(library().VerifyFPCard(port(), 0x02), readersim::kStatusNoMatch);
  reader().LiftFinger();
  EXPECT_EQ(library().VerifyFPCard(port(), 0x02), readersim::kStatusNoFinger);

  ASSERT_EQ(library().EraseFPCard(port(), 0x02), kOk);
  // The erased card is still in place, so the answer is a missing template and not a missing card.
  EXPECT_EQ(library().CheckFPCardTemplate(port(), 0x02), kNoTemplate);
  ExpectEveryDeviceClosed();
}

TEST_P(EveryRoute, TellsACardWithATemplateByItsRecordExactly) {
  struct Case {
    uint8_t byte0;
    uint8_t byte16;
    int32_t result;
  };
  // Either byte is enough, but only by its exact value. In the last case 0x11 contains the bit of
  // 0x10 and 0x02 is nonzero, so a test of bits or of nonzero bytes would wrongly find a template.
  for (const Case& c : {Case{0x10, 0x00, kOk}, Case{0x00, 0x01, kOk}, Case{0x00, 0x00, kNoTemplate},
                        Case{0x11, 0x02, kNoTemplate}}) {
    GiveCardInfo(c.byte0, c.byte16);
    EXPECT_EQ(library().CheckFPCardTemplate(port(), 5), c.result) << int(c.byte0);
  }
  reader().RemoveCard();
  EXPECT_EQ(library().CheckFPCardTemplate(port(), 5), kNoCard);
}

TEST_P(EveryRoute, LoadsNoTemplateFromACardWithoutOne) {
  Guarded out(fw::kTemplateLength);
  // The card's record is read first, and without a template in it neither the load nor the chunk
  // reads are sent, so the caller's buffer keeps its old contents.
  EXPECT_EQ(library().GetFPCardTemplate(port(), 5, out.data()), kNoTemplate);
  EXPECT_TRUE(RequestsOf(fw::kLoadCardTemplate).empty());
  EXPECT_TRUE(RequestsOf(fw::kReadChunk).empty());
  EXPECT_TRUE(out.untouched());

  GiveCardInfo(0x10, 0x00);
  EXPECT_EQ(library().GetFPCardTemplate(port(), 5, out.data()), kOk);
  EXPECT_EQ(out.contents(), AsBytes(finger(2)));
  EXPECT_TRUE(out.guard_intact());
}

TEST_P(EveryRoute, ReadsAndWritesCardDataAndTheCardsIdentifier) {
  Bytes data(16);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x7C + i);  // 7D, 7E
  ASSERT_EQ(library().WriteCard(port(), 3, 1, 16, 0, kFactoryKey, data.data()), kOk);
  const Bytes write = RequestsOf(fw::kWriteCardData).at(0);
  // 8 bytes of header, 6 of key and 16 of data make 30. The key sits at 8 to 13, which is why the
  // data is compared from 14 on.
  ASSERT_EQ(write.size(), 30u);
  EXPECT_EQ(Bytes(write.begin(), write.begin() + 8),
            (Bytes{0xFF, 0x00, 0xD3, 0x0B, /*addr2*/ 1, /*addr1*/ 3, 16, 0}));
  EXPECT_EQ(Bytes(write.begin() + 14, write.end()), data);

  Guarded out(16);
  ASSERT_EQ(library().ReadCard(port(), 3, 1, 16, 0, kFactoryKey, out.data()), kOk);
  EXPECT_EQ(out.contents(), data);
  EXPECT_TRUE(out.guard_intact());

  Guarded id(fw::kCardIdLength);
  ASSERT_EQ(library().ReadCardId(port(), id.data()), kOk);
  EXPECT_EQ(id.contents(), (Bytes{0x9A, 0x3C, 0x11, 0x05}));
  EXPECT_TRUE(id.guard_intact());

  reader().RemoveCard();
  Guarded none(16);
  // The reader's status 0x04 is translated to result 3, unlike a failed match, whose status is
  // passed on as it is.
  EXPECT_EQ(library().ReadCard(port(), 3, 1, 16, 0, kFactoryKey, none.data()), kNoCard)
      << "a one-byte reply 0x04";
  EXPECT_EQ(library().ReadCardId(port(), none.data()), kNoCard);
  EXPECT_EQ(library().PopCard(port()), kOk);
  EXPECT_EQ(reader().ejections(), 1);
  // Only the low byte goes out: 0x102 reaches the reader as 0x02.
  EXPECT_EQ(library().ReaderBeep(port(), 0x102), kOk);
  EXPECT_EQ(reader().beeps(), Bytes{0x02});
  ExpectEveryDeviceClosed();
}

TEST_P(EveryRoute, SendsTheAccessControlParametersSecondFirstAfterASuccessfulIssue) {
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().IssueAccessControlFPCard(port(), 0, 1, 2, 0x12, 0x34), kOk);
  EXPECT_THAT(RequestsOf(fw::kAccessControl),
              ElementsAreArray({Bytes{0xFF, 0x00, 0x40, 0x34, 0x12}}));
  // With no card the issue itself fails, and its code is returned without the parameters being
  // sent.
  reader().RemoveCard();
  reader().ClearRequests();
  EXPECT_EQ(library().IssueAccessControlFPCard(port(), 0, 1, 2, 0x12, 0x34), kNoCard);
  EXPECT_TRUE(RequestsOf(fw::kAccessControl).empty());
}

TEST_P(EveryRoute, IssuingKeepsTheCapturedTemplateWhenTheCardRefuses) {
  reader().PlaceFinger(finger(3));
  reader().RemoveCard();
  Guarded out(fw::kTemplateLength);
  // The capture succeeds before the card is tried, so the caller's buffer is filled although the
  // result is an error. The result code, not the buffer, tells whether a card was issued.
  EXPECT_EQ(library().IssueFPCardGetTemplate(port(), 0, 1, 2, out.data()), kNoCard);
  EXPECT_EQ(out.contents(), AsBytes(finger(3)));
  EXPECT_EQ(reader().TemplateBuffer(), finger(3));
}

TEST_P(EveryRoute, IssuesAGivenTemplate) {
  ASSERT_EQ(library().IssueFPCardByTemplate(port(), 4, 5, finger(1).data()), kOk);
  EXPECT_EQ(*reader().Card()->finger, finger(1));
  EXPECT_EQ(RequestsOf(fw::kWriteChunk).size(), fw::kTemplateLength / chunk());
  // The issue command takes the template from the reader's buffer, so it has to come after the
  // last chunk has been written.
  EXPECT_EQ(Commands().back(), fw::kIssueCardTemplate.code);
  EXPECT_EQ(RequestsOf(fw::kIssueCardTemplate).at(0), (Bytes{0xFF, 0x00, 0x26, 0x0B, 4, 5}));
}

TEST_P(EveryRoute, RefusesNullBuffersItNeedsWithoutTouchingTheDevice) {
  // The null checks come before the device is opened, which the zero requests and zero opens at
  // the end confirm on each route.
  EXPECT_EQ(library().ReadTemplateBuffer(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().WriteTemplateBuffer(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().VerifyFingerprintByTemplate(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().IssueFPCardByTemplate(port(), 1, 2, nullptr), kDeviceFailed);
  EXPECT_EQ(library().ReadCardId(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().GetVersion(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().ReadCard(port(), 1, 0, 16, 0, nullptr, nullptr), kDeviceFailed);
  EXPECT_EQ(library().WriteCard(port(), 1, 0, 16, 0, kFactoryKey, nullptr), kDeviceFailed);
  EXPECT_EQ(library().DownPassword(port(), nullptr), kDeviceFailed);
  EXPECT_EQ(library().ReadCardType(port(), nullptr), kDeviceFailed);
  EXPECT_TRUE(reader().requests().empty());
  EXPECT_EQ(usb().devices.opens, 0);
}

INSTANTIATE_TEST_SUITE_P(Routes, EveryRoute, ::testing::Values(kSerialPort, kHidPort, kPipePort),
                         [](const auto& info) {
                           // Names the instances by route in place of the default index, so a
                           // failure shows at once which transport it belongs to.
                           return info.param == kSerialPort ? "Serial"
                                  : info.param == kHidPort  ? "Hid"
                                                            : "Pipe";
                         });

// ---- The trace a tool sets.

TEST_F(OperationsTest, TheTraceReportsEveryExchangeDecodedOnEveryTransport) {
  std::vector<std::string> lines;
  TraceText text;
  // The callback refers to the two locals above, so it must not be called once they are gone.
  library().SetTrace([&](const TraceEvent& event) { lines.push_back(text.Line(event)); });
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().GetFPCharacter(kSerialPort, nullptr), kOk);
  uint8_t id[4] = {};
  ASSERT_EQ(library().ReadCardId(kHidPort, id), kOk);
  ASSERT_EQ(library().CheckFPCardTemplate(kSerialPort, 1), kNoTemplate);
  // No reader listens on the next port up, so the trace gets one line for the failed open and no
  // request line.
  EXPECT_EQ(library().ReaderBeep(kSerialPort + 1, 1), kDeviceFailed);
  link().SetMisbehaviour({.silent = true});
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kNoReply);

  // Cuts a line where its raw bytes begin, so "-> CHECK 00  [FF 00 2D 00]" becomes "-> CHECK 00".
  // A line without such a part is kept whole, because substr accepts npos as a length.
  const auto head = [](const std::string& line) { return line.substr(0, line.find("  [")); };
  std::vector<std::string> heads;
  for (const std::string& line : lines) heads.push_back(head(line));
  EXPECT_THAT(heads, ElementsAreArray({
                         "-> CHECK 00",
                         "<- status 00: done",
                         "-> CAPTURE_CHARACTER",
                         "<- status 00: done",
                         "-> READ_CARD_ID 0B",
                         "<- card identifier 9A3C1105",
                         "-> READ_CARD_INFO card type 0B, card parameter 1",
                         "<- card information",
                         "the device did not open",
                         "-> BEEP 01",
                         "<- no valid reply (result 82)",
                     }));
  EXPECT_EQ(lines[0].substr(lines[0].find("  [")), "  [FF 00 2D 00]");

  lines.clear();
  library().SetTrace(nullptr);
  link().SetMisbehaviour({});
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kOk);
  EXPECT_TRUE(lines.empty());
}

// ---- The live-finger commands: CHECK, handshake and release by transport.

TEST_F(OperationsTest, ASerialCaptureChecksThenHandshakesAndAlwaysReleases) {
  reader().PlaceFinger(finger(0));
  Guarded out(fw::kTemplateLength);
  ASSERT_EQ(library().GetFPTemplate(kSerialPort, 0x1234, out.data()), kOk);
  // The first two handshakes are the challenge and its answer, the third is the release. The
  // release follows the capture directly, so the two chunk reads of the 256-byte template run
  // after the handshake is closed.
  EXPECT_EQ(Commands(), (Bytes{fw::kCheck.code, kHs, kHs, fw::kCaptureTemplate.code, kHs,
                               fw::kReadChunk.code, fw::kReadChunk.code}));
  EXPECT_EQ(out.contents(), AsBytes(finger(0)));
  // Only the low byte of the argument is sent: 0x1234 goes out as 0x34.
  EXPECT_EQ(RequestsOf(fw::kCaptureTemplate).at(0), (Bytes{0xFF, 0x00, 0x20, 0x34}));
  // The challenge carries the tick count, least significant byte first.
  const Bytes challenge = RequestsOf(fw::kHandshake).at(0);
  ASSERT_EQ(challenge.size(), fw::kHandshake.length);
  // The last four bytes are the tick count 0x12345678.
  EXPECT_EQ(Bytes(challenge.begin() + 3, challenge.begin() + 11),
            (Bytes{0xFF, 0xFF, 0x01, fw::kHandshakeChallenge, 0x78, 0x56, 0x34, 0x12}));

  // A command whose exchange fails is released all the same.
  reader().ClearRequests();
  link().SetMisbehaviour(AnswerTo(fw::kVerify.code, {0x00}));
  EXPECT_EQ(library().VerifyFingerprint(kSerialPort), kBadReply);
  // A release gets no reply, so the call can return before the reader has recorded it. Comparing
  // the commands without waiting for the fourth request could miss it.
  AwaitRequests(4);
  // Unlike the captures, verifying sends no CHECK first.
  EXPECT_EQ(Commands(), (Bytes{kHs, kHs, fw::kVerify.code, kHs}));
}

TEST_F(OperationsTest, ASerialCharacterCaptureChecksButSkipsTheHandshake) {
  reader().PlaceFinger(finger(1));
  // The output buffer may be null: the capture still runs and its result stays in the reader's
  // buffer, but no chunks are read.
  ASSERT_EQ(library().GetFPCharacter(kSerialPort, nullptr), kOk);
  EXPECT_EQ(Commands(), (Bytes{fw::kCheck.code, fw::kCaptureCharacter.code}));
  EXPECT_EQ(reader().TemplateBuffer(), finger(1));
  // Just the CHECK goes unanswered. Its silence is reported as kNotReady, where silence after
  // other commands gives kNoReply, and the capture is not attempted.
  link().SetMisbehaviour({.silent = true, .only_command = fw::kCheck.code});
  EXPECT_EQ(library().GetFPCharacter(kSerialPort, nullptr), kNotReady);
}

TEST_F(OperationsTest, AUsbCaptureHandshakesWithoutCheckAndReleasesOnlyAfterAnExchange) {
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().GetFPTemplate(kHidPort, 0, nullptr), kOk);
  ASSERT_EQ(library().GetFPCharacter(kPipePort, nullptr), kOk);
  // Four commands per capture: challenge, answer, capture, release. Over USB the character capture
  // has a handshake too, which it lacks on the serial line, and the null buffers mean that no
  // chunk reads follow.
  EXPECT_EQ(Commands(), (Bytes{kHs, kHs, fw::kCaptureTemplate.code, kHs, kHs, kHs,
                               fw::kCaptureCharacter.code, kHs}));
  reader().ClearRequests();
  usb().hid_link.SetMisbehaviour({.bad_checksum = true, .only_command = fw::kVerify.code});
  EXPECT_EQ(library().VerifyFingerprint(kHidPort), kBadReply);
  // This is where the transports differ: after the same kind of failure the serial route still
  // sends its release.
  EXPECT_EQ(Commands(), (Bytes{kHs, kHs, fw::kVerify.code}));
  EXPECT_TRUE(reader().handshake_open()) << "no release followed the failed exchange";
  ExpectEveryDeviceClosed();
}

TEST_F(OperationsTest, AFailedHandshakeSendsNeitherTheCommandNorARelease) {
  reader().PlaceFinger(finger(0));
  // The challenge's reply carries response bytes the reader did not choose: the answer is wrong.
  simlink::Misbehaviour foreign_response;
  foreign_response.raw_answer = [](std::span<const uint8_t> message) -> std::optional<Bytes> {
    // Only the challenge gets the false reply. The answer computed from it goes to the reader
    // model itself, which rejects it.
    if (message[fw::kCodeAt] != kHs || message[fw::kHandshakeTypeAt] != fw::kHandshakeChallenge) {
      return std::nullopt;
    }
    return simlink::FrameAnswer(Bytes{0x00, kHs, 0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8});
  };
  link().SetMisbehaviour(foreign_response);
  EXPECT_EQ(library().IssueFPCard(kSerialPort, 0, 1, 2), readersim::kStatusBadAnswer);
  // The sequence ends with the rejected answer: no issue command, and no release either, since no
  // handshake was opened.
  EXPECT_EQ(Commands(), (Bytes{fw::kCheck.code, kHs, kHs}));
  EXPECT_FALSE(reader().Card()->finger);

  reader().ClearRequests();
  // This reply stops where the response bytes should begin, so there is nothing to compute an
  // answer from and the challenge stays the single request.
  link().SetMisbehaviour(AnswerTo(kHs, {0x00, kHs, 0x00, 0x01}));
  EXPECT_EQ(library().VerifyFingerprint(kSerialPort), kBadReply)
      << "a challenge reply without the response";
  EXPECT_EQ(Commands(), Bytes{kHs});
}

TEST_F(OperationsTest, VerifyingByATemplateStopsWhenTheWriteFails) {
  // The refusal status in the reply becomes kRefused. The second chunk and the verify command are
  // then not sent, as the reader would compare against an incomplete template.
  link().SetMisbehaviour(AnswerTo(fw::kWriteChunk.code, {0x00, 0x24, 0x24, fw::kStatusRefused}));
  EXPECT_EQ(library().VerifyFingerprintByTemplate(kSerialPort, finger(0).data()), kRefused);
  EXPECT_EQ(Commands(), (Bytes{fw::kWriteChunk.code}));
}

TEST_F(OperationsTest, AShortChunkReplyIsNoReply) {
  Bytes reply = {0x00, 0x22, 0x00};
  // One byte fewer than the 128 that a serial chunk carries. The reply is well formed, yet a short
  // chunk counts as silence and not as a malformed reply.
  reply.insert(reply.end(), 127, 0x55);
  link().SetMisbehaviour(AnswerTo(fw::kReadChunk.code, reply));
  Guarded out(fw::kTemplateLength);
  EXPECT_EQ(library().ReadTemplateBuffer(kSerialPort, out.data()), kNoReply);
  EXPECT_EQ(RequestsOf(fw::kReadChunk).size(), 1u) << "the first failing chunk ends the read";
}

// ---- Calls that exist on one kind of route only.

TEST_F(OperationsTest, CheckDeviceOnAUsbPortTouchesNoDevice) {
  EXPECT_EQ(library().CheckDevice(kPipePort), kOk);
  EXPECT_EQ(library().CheckDevice(kHidPort), kOk);
  // This value is treated as a USB port as well: of the four calls, only the one on the serial
  // port sends a CHECK.
  EXPECT_EQ(library().CheckDevice(0xFFFF00FF), kOk);
  EXPECT_EQ(library().CheckDevice(kSerialPort), kOk);
  EXPECT_EQ(Commands(), Bytes{fw::kCheck.code});
  EXPECT_EQ(usb().devices.opens, 0);
}

TEST_F(OperationsTest, PipeOnlyCallsRefuseEveryOtherPortUntouched) {
  // 0x00010005 and 0x000100FF share their upper half with 0x10000, which is accepted below, so the
  // lower half has to agree too.
  for (int32_t port : {kHidPort, kSerialPort, 0x00010005, -1, 0x000100FF}) {
    Guarded out(fw::kTemplateLength);
    EXPECT_EQ(library().GenFPCharacter(port), kDeviceFailed) << port;
    EXPECT_EQ(library().GenFPTemplate(port), kDeviceFailed) << port;
    EXPECT_EQ(library().UploadFPTemplate(port, out.data()), kDeviceFailed) << port;
    EXPECT_TRUE(out.untouched());
  }
  EXPECT_TRUE(reader().requests().empty());
  EXPECT_EQ(usb().devices.opens, 0);

  reader().SetTemplateBuffer(finger(2));
  Guarded out(fw::kTemplateLength);
  ASSERT_EQ(library().UploadFPTemplate(0x10000, out.data()), kOk);
  EXPECT_EQ(out.contents(), AsBytes(finger(2)));
  EXPECT_EQ(RequestsOf(fw::kReadChunk).size(), 2u);
}

TEST_F(OperationsTest, GetFPImageCapturesOnThePipeAndGeneratesFromTheImage) {
  reader().PlaceFinger(finger(1));
  // Generating works on an image captured earlier, and none exists yet, so the reader's status for
  // that is the result.
  EXPECT_EQ(library().GenFPTemplate(kPipePort), readersim::kStatusNoImage);
  Guarded image(fw::kImageLength);
  int32_t length = 0;
  ASSERT_EQ(library().GetFPImage(image.data(), &length), kOk);
  EXPECT_EQ(length, DACTYL_IMAGE_BYTES);
  EXPECT_EQ(image.contents(), readersim::ImageOfFinger(finger(1)));
  EXPECT_TRUE(image.guard_intact());
  ASSERT_EQ(library().GenFPCharacter(kPipePort), kOk);
  EXPECT_EQ(reader().TemplateBuffer(), finger(1));
  // The first entry is the refused attempt from the start of the test. The image capture runs
  // inside a handshake, while the two generating commands are sent without one.
  EXPECT_EQ(Commands(), (Bytes{fw::kGenTemplate.code, kHs, kHs, fw::kCaptureImage.code, kHs,
                               fw::kGenCharacter.code}));
  usb().pipe_device->unplugged = true;
  EXPECT_EQ(library().GetFPImage(image.data(), &length), kDeviceFailed);
  // A null image gives the same code as a missing device.
  EXPECT_EQ(library().GetFPImage(nullptr, &length), kDeviceFailed);
  ExpectEveryDeviceClosed();
}

TEST_F(OperationsTest, GetVersionCopiesTheUsbReplyAndWritesTheRequestOnSerial) {
  Guarded serial(4);
  EXPECT_EQ(library().GetVersion(3, serial.data()), kOk) << "no COM3 is needed";
  EXPECT_EQ(serial.contents(), (Bytes{0xFF, 0x00, 0xF3, 0x00}));
  EXPECT_TRUE(serial.guard_intact());
  EXPECT_TRUE(reader().requests().empty());

  reader().SetVersion({0x56, 0x31, 0x2E, 0x30, 0x00});
  // The reply is copied whole, its closing zero included, so the buffer is sized for all five
  // bytes; the serial case above fills four.
  Guarded usb_version(5);
  EXPECT_EQ(library().GetVersion(kHidPort, usb_version.data()), kOk);
  EXPECT_EQ(usb_version.contents(), (Bytes{0x56, 0x31, 0x2E, 0x30, 0x00}));
  EXPECT_TRUE(usb_version.guard_intact());
}

TEST_F(OperationsTest, SerialOnlyCallsOpenTheClampedPortWhateverTheRoute) {
  LinkAs(1);
  // The second element is a guard: the call may write one 16-bit value and no more.
  uint16_t card_type[2] = {0, kGuard};
  EXPECT_EQ(library().ReadCardType(0, card_type), kOk) << "port 0 opens COM1";
  EXPECT_EQ(card_type[0], 0x0400);
  EXPECT_EQ(card_type[1], kGuard);
  EXPECT_TRUE(reader().requests().empty()) << "the reader is not asked";
  EXPECT_EQ(library().ReadCardType(5, card_type), kDeviceFailed) << "no COM5";

  const uint8_t password[6] = {'1', '2', '3', '4', '5', '6'};
  // 0x10000 is a pipe port to other calls, but here it also ends up at COM1, as this command
  // exists on the serial line alone.
  ASSERT_EQ(library().DownPassword(0x10000, password), kOk);
  const auto masked = fw::MaskPassword({'1', '2', '3', '4', '5', '6'});
  // The password travels masked. The reader ends up with the plain digits, as the check after this
  // one shows, so both sides must use the same mask.
  EXPECT_EQ(
      RequestsOf(fw::kLoadPassword).at(0),
      (Bytes{0xFF, 0x00, 0x2B, masked[0], masked[1], masked[2], masked[3], masked[4], masked[5]}));
  EXPECT_EQ(reader().password(), (fw::Password{'1', '2', '3', '4', '5', '6'}));
  EXPECT_EQ(library().DownPassword(255, password), kDeviceFailed) << "no COM255";
  EXPECT_EQ(usb().devices.opens, 0);
}

TEST_F(OperationsTest, CardDataCountsAreSigned16BitAndRepliesMustCarryTheData) {
  Guarded out(16);
  // 0x10010: 16 for the copy, 0x10 for the reader.
  ASSERT_EQ(library().ReadCard(kSerialPort, 1, 0, 0x10010, 0, kFactoryKey, out.data()), kOk);
  EXPECT_EQ(RequestsOf(fw::kReadCardData).at(0)[fw::kCardDataCountAt], 0x10);
  EXPECT_TRUE(out.guard_intact());
  // A size of 0 leaves only guard bytes, so a single copied byte would be noticed.
  Guarded none(0);
  EXPECT_EQ(library().ReadCard(kSerialPort, 1, 0, -1, 0, kFactoryKey, none.data()), kOk);
  EXPECT_TRUE(none.untouched()) << "a negative count copies nothing";

  // Two data bytes arrive where 16 were asked for. The length is checked before anything is
  // copied, so the caller's buffer stays untouched.
  link().SetMisbehaviour(AnswerTo(fw::kReadCardData.code, {0x00, 0xD2, 0x00, 0x01, 0x02}));
  Guarded short_reply(16);
  EXPECT_EQ(library().ReadCard(kSerialPort, 1, 0, 16, 0, kFactoryKey, short_reply.data()),
            kBadReply);
  EXPECT_TRUE(short_reply.untouched());
  link().SetMisbehaviour(AnswerTo(fw::kReadCardId.code, {0x00, 0xDF, 0x00, 0x01}));
  Guarded id(4);
  EXPECT_EQ(library().ReadCardId(kSerialPort, id.data()), kBadReply) << "an identifier cut short";
  // The reply does contain the 0x10 that marks a card with a template, but a record that is cut
  // short is refused and not judged by the part that arrived.
  link().SetMisbehaviour(
      AnswerTo(fw::kReadCardInfo.code,
               Bytes{0x00, 0x29, 0x29, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(library().CheckFPCardTemplate(kSerialPort, 0), kBadReply) << "a record cut short";
}

}  // namespace
}  // namespace dactyl::testing
