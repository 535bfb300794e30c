// The serial transport end to end against the reader simulator on a pseudo-terminal: port names,
// framing, the receive's rules, hook windows, and replies that are short, long, unterminated,
// never ending or late.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dactyl/result.h"
#include "dactyl/tests/reader_fixture.h"
#include "dactyl/transport/serial_transport.h"
#include "platform/serial/serial.h"
#include "wire/frame/frame.h"

namespace dactyl::testing {
namespace {

namespace fw = wire::reader;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

// What hook windows were shown, in order; windows are plain functions, so this is global.
struct Shown {
  uint32_t message;
  Bytes bytes;
};
std::vector<Shown> shown;
void RecordHook(uint32_t message, uintptr_t bytes, intptr_t count) {
  const auto* first = reinterpret_cast<const uint8_t*>(bytes);
  shown.push_back({message, Bytes(first, first + count)});
}
std::vector<uint32_t> ShownMessages() {
  std::vector<uint32_t> messages;
  for (const Shown& s : shown) messages.push_back(s.message);
  return messages;
}

// A reply as the reader frames it: the unescaped bytes before the checksum.
Bytes Framed(const Bytes& unescaped) { return simlink::FrameAnswer(unescaped); }

// The raw answer to every request with this command code; the others are answered normally.
simlink::Misbehaviour AnswerTo(uint8_t code, Bytes line) {
  simlink::Misbehaviour mis;
  mis.raw_answer = [code, line](std::span<const uint8_t> message) -> std::optional<Bytes> {
    if (message[fw::kCodeAt] != code) return std::nullopt;
    return line;
  };
  return mis;
}

class SerialTest : public ReaderFixture {
 protected:
  void SetUp() override {
    ReaderFixture::SetUp();
    shown.clear();
  }

  // Reads the rest of a reply the library gave up on, so that it cannot reach the next call: the
  // line until `flags` frame flags have come (a paced or held-up reader may take seconds) and it
  // has then been quiet for a while. What came.
  Bytes DrainLine(int flags) {
    Bytes drained;
    serial::Port port;
    EXPECT_EQ(port.Open((dir() / "COM7").string(), kSerialBaud), serial::Result::kOk)
        << port.LastError();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::vector<uint8_t> chunk(512);
    int seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t got = 0;
      if (port.WaitReadable(seen >= flags ? 300ms : 100ms) != serial::Result::kOk) {
        if (seen >= flags) return drained;
        continue;
      }
      if (port.Read(chunk, &got) != serial::Result::kOk) break;
      seen += static_cast<int>(std::count(chunk.begin(), chunk.begin() + got, wire::frame::kFlag));
      drained.insert(drained.end(), chunk.begin(), chunk.begin() + got);
    }
    ADD_FAILURE() << "the line never went quiet";
    return drained;
  }

  // No other opener holds the port: the library closed it.
  void ExpectPortClosed() {
    serial::Port port;
    EXPECT_EQ(port.Open((dir() / "COM7").string(), kSerialBaud), serial::Result::kOk)
        << port.LastError();
  }
};

TEST_F(SerialTest, FramesTheCheckCommandInTwentyTwoBytes) {
  library().SetHookWindow(kSerialPort, RecordHook);
  ASSERT_EQ(library().CheckDevice(kSerialPort), kOk);
  ASSERT_EQ(ShownMessages(), (std::vector<uint32_t>{kFrameSent, kFrameReceived}));
  Bytes frame = {0x7E, 0xFF, 0x00, 0x2D, 0x00, 0xD4, 0x7E};
  frame.insert(frame.begin(), wire::frame::kPreambleLength, wire::frame::kPreambleByte);
  EXPECT_EQ(shown[0].bytes, frame);
  EXPECT_EQ(shown[1].bytes.front(), wire::frame::kFlag);
  EXPECT_EQ(shown[1].bytes.back(), wire::frame::kFlag);
}

TEST_F(SerialTest, StuffsAChecksumThatComesOutAsAFlag) {
  // FF 00 2E 55 sums to 0x82, so its checksum is 0x7E.
  library().SetHookWindow(kSerialPort, RecordHook);
  ASSERT_EQ(library().ReaderBeep(kSerialPort, 0x55), kOk);
  const Bytes& frame = shown.at(0).bytes;
  EXPECT_THAT(Bytes(frame.end() - 8, frame.end()),
              ElementsAre(0x7E, 0xFF, 0x00, 0x2E, 0x55, 0x7D, 0x5E, 0x7E));
  EXPECT_EQ(reader().beeps(), Bytes{0x55});
}

TEST_F(SerialTest, ShowsEachExchangeToItsPortsHookWindowOnly) {
  LinkAs(8);
  EXPECT_EQ(library().SetHookWindow(kSerialPort, RecordHook), kSerialPort);
  ASSERT_EQ(library().ReaderBeep(8, 1), kOk);
  EXPECT_TRUE(shown.empty()) << "COM8 has no hook window";

  ASSERT_EQ(library().ReaderBeep(kSerialPort, 1), kOk);
  EXPECT_EQ(ShownMessages(), (std::vector<uint32_t>{kFrameSent, kFrameReceived}));

  // A release is sent and not answered: the exchange before it shows both, it shows one.
  shown.clear();
  reader().SetTemplateBuffer(finger(0));
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().VerifyFingerprint(kSerialPort), kOk);
  EXPECT_EQ(ShownMessages(),
            (std::vector<uint32_t>{kFrameSent, kFrameReceived, kFrameSent, kFrameReceived,
                                   kFrameSent, kFrameReceived, kFrameSent}));

  shown.clear();
  library().SetHookWindow(kSerialPort, nullptr);
  ASSERT_EQ(library().ReaderBeep(kSerialPort, 1), kOk);
  EXPECT_TRUE(shown.empty());
}

TEST_F(SerialTest, HookWindowsFollowThePortActuallyOpened) {
  LinkAs(1);
  LinkAs(255);
  library().SetHookWindow(255, RecordHook);
  ASSERT_EQ(library().ReaderBeep(1000, 1), kOk) << "port 1000 opens COM255";
  EXPECT_EQ(shown.size(), 2u);
  shown.clear();
  library().SetHookWindow(1, RecordHook);
  const uint8_t password[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(library().DownPassword(0, password), kOk) << "DownPassword's port 0 opens COM1";
  EXPECT_EQ(shown.size(), 2u);
}

TEST_F(SerialTest, NamesEveryPortThroughTheComResolver) {
  LinkAs(9);
  LinkAs(10);
  EXPECT_EQ(library().ReaderBeep(9, 1), kOk);
  EXPECT_EQ(library().ReaderBeep(10, 2), kOk);
  EXPECT_EQ(library().ReaderBeep(11, 3), kDeviceFailed);
  EXPECT_EQ(reader().beeps(), (Bytes{1, 2}));
  // A link that opens but is no serial line.
  std::filesystem::create_symlink("/dev/null", dir() / "COM12");
  EXPECT_EQ(library().ReaderBeep(12, 1), kDeviceFailed);
}

TEST_F(SerialTest, DropsNoiseBeforeTheFlagAndAssemblesAReplyInPieces) {
  link().SetMisbehaviour({.noise = 40});
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kOk);
  // A BEEP reply is 8 bytes on the line: three pieces, each within the chunk gap of the last.
  // A loaded machine can hold the simulator past the gap between two pieces, which no receive
  // could bridge: a call that then gets no reply is tried again, but any other result fails,
  // and so does a reply that never gets through.
  link().SetMisbehaviour({.chunk = 3, .chunk_pause = 15ms});
  int32_t pieces = kNoReply;
  for (int attempt = 0; attempt < 5 && pieces == kNoReply; ++attempt) {
    pieces = library().ReaderBeep(kSerialPort, 1);
    // The library gave up after the opening flag's piece: the closing one is still to come.
    if (pieces == kNoReply) DrainLine(1);
  }
  EXPECT_EQ(pieces, kOk);
  link().SetMisbehaviour({.noise = 5, .chunk = 3, .chunk_pause = 250ms});
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kNoReply) << "a pause past the chunk gap";
}

TEST_F(SerialTest, ReadsTheTemplateBufferInPiecesCallAfterCall) {
  // Each call opens the port afresh and takes two chunk replies of seven pieces each, 30 ms
  // apart: well inside the gap the receive allows, on a busy machine too.
  if (!sim().host().realtime()) GTEST_SKIP() << "the simulator's pauses follow the machine's load";
  reader().SetTemplateBuffer(finger(0));
  link().SetMisbehaviour({.chunk = 20, .chunk_pause = 30ms});
  for (int call = 0; call < 10; ++call) {
    Template out{};
    ASSERT_EQ(library().ReadTemplateBuffer(kSerialPort, out.data()), kOk) << "call " << call;
    EXPECT_EQ(out, finger(0));
  }
}

TEST_F(SerialTest, BadRepliesGiveTheirCodesCloseThePortAndSpoilNothingAfter) {
  const Bytes beep_ok = Framed({0x00, 0x2E, 0x2E, 0x00});
  Bytes after_flag = beep_ok;
  after_flag.push_back(0x11);
  Bytes unterminated(beep_ok.begin(), beep_ok.end() - 1);
  Bytes overlong = {0x7E};
  overlong.insert(overlong.end(), 600, 0x33);
  overlong.push_back(0x7E);
  struct Case {
    const char* name;
    simlink::Misbehaviour misbehaviour;
    int32_t result;
  };
  const Case cases[] = {
      {"a byte after the closing flag", AnswerTo(fw::kBeep.code, after_flag), kBadReply},
      {"a wrong checksum", {.bad_checksum = true}, kBadReply},
      {"three decoded bytes", AnswerTo(fw::kBeep.code, Framed({0x00, 0x2E})), kBadReply},
      {"no status byte", AnswerTo(fw::kBeep.code, Framed({0x00, 0x2E, 0x2E})), kBadReply},
      {"no closing flag", AnswerTo(fw::kBeep.code, unterminated), kNoReply},
      {"growing past the receive area", AnswerTo(fw::kBeep.code, overlong), kBadReply},
      {"noise and no flag", AnswerTo(fw::kBeep.code, Bytes(300, 0x55)), kNoReply},
      {"silence", {.silent = true}, kNoReply},
  };
  for (const Case& c : cases) {
    link().SetMisbehaviour(c.misbehaviour);
    EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), c.result) << c.name;
    ExpectPortClosed();
    link().SetMisbehaviour({});
    EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kOk) << "after " << c.name;
  }
}

TEST_F(SerialTest, TheReceiveGivesUpOnNoiseThatNeverEnds) {
  // Ten seconds of paced noise: BEEP's reply timeout counts from the send, not from each piece
  // of noise, so the call ends long before the noise does.
  sim().host().SetBaud(19200);
  link().SetMisbehaviour(AnswerTo(fw::kBeep.code, Bytes(20000, 0x55)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kNoReply);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(SerialTest, AReplyOverflowingTheReceiveAreaIsDrainedBeforeTheNextCall) {
  // Far more than the line holds at once: the rest is still coming when the area overflows.
  Bytes overlong = {0x7E};
  overlong.insert(overlong.end(), 20000, 0x55);
  overlong.push_back(0x7E);
  link().SetMisbehaviour(AnswerTo(fw::kBeep.code, overlong));
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kBadReply);
  link().SetMisbehaviour({});
  EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), kOk) << "its closing flag came too late to count";
}

TEST_F(SerialTest, CheckDeviceCountsEveryFailedCheckAsNotReady) {
  struct Case {
    const char* name;
    simlink::Misbehaviour misbehaviour;
    int32_t result;
  };
  const Case cases[] = {
      {"silence", {.silent = true}, kNotReady},
      {"a wrong checksum", {.bad_checksum = true}, kNotReady},
      {"no status byte", AnswerTo(fw::kCheck.code, Framed({0x00, 0x2D, 0x2D})), kNotReady},
      {"status 0x30", AnswerTo(fw::kCheck.code, Framed({0x00, 0x2D, 0x2D, 0x30})), 0x30},
      {"status 0xF6", AnswerTo(fw::kCheck.code, Framed({0x00, 0x2D, 0x2D, 0xF6})), kRefused},
  };
  for (const Case& c : cases) {
    link().SetMisbehaviour(c.misbehaviour);
    EXPECT_EQ(library().CheckDevice(kSerialPort), c.result) << c.name;
  }
  EXPECT_EQ(library().CheckDevice(8), kDeviceFailed) << "no COM8";
}

TEST_F(SerialTest, CheckWaitsItsHundredMillisecondsForAReply) {
  // At 300 bit/s the check's frame alone takes 730 ms to arrive, so its reply comes late.
  sim().host().SetBaud(300);
  Library exports_timing(usb().devices);
  EXPECT_EQ(exports_timing.CheckDevice(kSerialPort), kNotReady);
  // The late reply itself was sound: it comes whole, with the reader's success.
  const Bytes late = DrainLine(2);
  const auto reply = wire::frame::DecodeReply(late, wire::frame::ClosingRule::kLastByte);
  ASSERT_EQ(reply.error, wire::frame::FrameError::kNone)
      << wire::frame::FrameErrorText(reply.error);
  EXPECT_EQ(reply.body.at(fw::kCheck.status_at), fw::kStatusOk);
}

TEST_F(SerialTest, MapsTheReadersStatusBytes) {
  struct Case {
    uint8_t status;
    int32_t result;
  };
  for (const Case& c : {Case{0x00, kOk}, Case{0x01, kOk}, Case{0x02, kBadReply},
                        Case{0x04, kNoCard}, Case{0xF6, kRefused}, Case{0x30, 48}}) {
    link().SetMisbehaviour(AnswerTo(fw::kBeep.code, Framed({0x00, 0x2E, 0x2E, c.status})));
    EXPECT_EQ(library().ReaderBeep(kSerialPort, 1), c.result) << int(c.status);
  }
}

TEST_F(SerialTest, DecodesTwoHundredBytesButNotOneMore) {
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const size_t data : {197u, 198u}) {
    Bytes reply = {0x00, fw::kReadCardData.code};
    reply.insert(reply.end(), data, 0x44);
    link().SetMisbehaviour(AnswerTo(fw::kReadCardData.code, Framed(reply)));
    Bytes out(data + 1, 0xEE);
    const int32_t result =
        library().ReadCard(kSerialPort, 1, 0, static_cast<int32_t>(data), 0, key, out.data());
    if (data == 197) {
      EXPECT_EQ(result, kOk);
      EXPECT_EQ(out[196], 0x44);
      EXPECT_EQ(out[197], 0xEE);
    } else {
      EXPECT_EQ(result, kBadReply) << "201 decoded bytes";
    }
  }
}

TEST_F(SerialTest, SendsAFrameOfExactly256BytesAndNothingLonger) {
  library().SetHookWindow(kSerialPort, RecordHook);
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // 14 message bytes and 224 data bytes, none stuffed, with a checksum that needs none: 256.
  const Bytes data(225, 0x11);
  link().SetMisbehaviour(AnswerTo(fw::kWriteCardData.code, Framed({0x00, 0xD3, 0x01})));
  EXPECT_EQ(library().WriteCard(kSerialPort, 1, 0, 224, 0, key, data.data()), kOk);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].bytes.size(), 256u);
  reader().ClearRequests();
  shown.clear();
  EXPECT_EQ(library().WriteCard(kSerialPort, 1, 0, 225, 0, key, data.data()), kBadReply);
  EXPECT_TRUE(shown.empty()) << "nothing went on the wire";
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(reader().requests().empty());
}

TEST_F(SerialTest, TheReleaseReachesTheReaderBeforeTheNextStepPurges) {
  reader().SetTemplateBuffer(finger(0));
  reader().PlaceFinger(finger(1));
  ASSERT_EQ(library().GetFPTemplate(kSerialPort, 0, nullptr), kOk);
  // The capture's release went out last, the port closed; the next step opens and purges at once.
  ASSERT_EQ(library().ReaderBeep(kSerialPort, 1), kOk);
  EXPECT_EQ(Commands(), (Bytes{fw::kCheck.code, fw::kHandshake.code, fw::kHandshake.code,
                               fw::kCaptureTemplate.code, fw::kHandshake.code, fw::kBeep.code}));
  EXPECT_FALSE(reader().handshake_open());
}

}  // namespace
}  // namespace dactyl::testing
