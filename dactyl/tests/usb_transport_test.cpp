// The HID and pipe transports' own rules, on the scripted backends with the reader simulator
// behind them and a manual clock: what goes out and in what order, the waits and polls, the
// retries and the codes of each failure; then the simulator's misbehaviours and broken replies
// on every route.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "dactyl/result.h"
#include "dactyl/tests/reader_fixture.h"
#include "dactyl/transport/pipe_transport.h"
#include "wire/frame/frame.h"
#include "wire/reader/tunnel.h"

namespace dactyl::testing {
namespace {

namespace fw = wire::reader;
namespace tunnel = wire::reader::tunnel;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Milliseconds = std::chrono::milliseconds;
using usbpipe::Operation;
using usbpipe::Result;

// A call on the pipe device in a few words: "announce 1 512", "packet 20 01", "write 22",
// "read 512"; a call that failed ends in "failed".
std::string Describe(const usbpipe::LoggedCall& call) {
  // Tunnel packets and whole frames both go out as kWrite, so the bytes decide: if they parse as a
  // packet its content is printed in hex, otherwise only the length. Tests can then compare an
  // exchange as a plain list of strings.
  std::string text;
  switch (call.operation) {
    case Operation::kAnnounce: {
      const auto announced = tunnel::ReadAnnouncement(call.bytes);
      text = announced ? "announce " + std::to_string(announced->phase) + " " +
                             std::to_string(announced->transfer_length)
                       : "announce ?";
      break;
    }
    case Operation::kWrite:
      if (const auto content = tunnel::PacketContent(call.bytes)) {
        text = "packet";
        for (uint8_t byte : *content) {
          // Four chars hold the space, two hex digits and the terminating null.
          char hex[4];
          std::snprintf(hex, sizeof hex, " %02X", byte);
          text += hex;
        }
      } else {
        text = "write " + std::to_string(call.bytes.size());
      }
      break;
    case Operation::kRead:
      text = "read " + std::to_string(call.requested);
      break;
  }
  // The suffix makes a failed call a different string, so exact matches in the tests count
  // successful calls only.
  return call.result == Result::kOk ? text : text + " failed";
}

// The frame of a message as the serial and pipe transports send it.
Bytes FrameOf(const Bytes& message) { return wire::frame::Encode(message).bytes; }

constexpr Milliseconds kPoll = kPollInterval;

// Sleeps are recorded by the manual clock instead of being waited out, so the tests compare exact
// durations, and seconds of polling cost no real time.
class UsbTransportTest : public ReaderFixture {
 protected:
  std::vector<std::string> PipeLog() {
    std::vector<std::string> log;
    for (const auto& call : usb().pipe_device->log) log.push_back(Describe(call));
    return log;
  }
  // Each poll begins with the tunnel packet 20 01, so counting it counts the polls. One whose
  // write failed ends in "failed" and is left out.
  size_t Polls() {
    const auto log = PipeLog();
    return static_cast<size_t>(std::ranges::count(log, "packet 20 01"));
  }
  void ClearPipeLog() { usb().pipe_device->log.clear(); }
  const std::vector<Milliseconds>& Sleeps() { return usb().clock.sleeps(); }
};

// ---- The pipe transport.

TEST_F(UsbTransportTest, PipeCarriesAnExchangeAsAnnouncedTunnelPacketsAndTransfers) {
  // The frame goes out behind packet 21 01 and its own announcement of 22 bytes. The reply is then
  // asked for with packet 20 01, announced as 512 bytes and read. Each tunnel packet is itself a
  // transfer of 13 bytes and needs an announcement first.
  ASSERT_EQ(library().ReaderBeep(kPipePort, 1), kOk);
  EXPECT_THAT(PipeLog(),
              ElementsAre("announce 0 13", "packet 21 01", "announce 1 22", "write 22",
                          "announce 0 13", "packet 20 01", "announce 1 512", "read 512"));
  const auto& log = usb().pipe_device->log;
  // The packet's last two bytes are the sum of those from the seventh on: 01 + 00 + 04 + 21 + 01 =
  // 0x27. The 00 04 before the content is a length, counting the two content bytes and the two of
  // the sum.
  EXPECT_THAT(log[1].bytes, ElementsAre(0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x04, 0x21,
                                        0x01, 0x00, 0x27));
  // Comparing all 74 bytes also proves that those not set here are zero. The 22 at offset 2 is the
  // length of the frame that follows.
  Bytes announcement(74, 0x00);
  for (const auto& [at, value] : {std::pair{0, 0x01}, {2, 22}, {6, 0x02}, {8, 0x01}}) {
    announcement[at] = static_cast<uint8_t>(value);
  }
  EXPECT_EQ(log[2].bytes, announcement);
  // The whole frame goes out, preamble included: FF 00 2E 01 sums to 0x12E, so D2 closes it.
  EXPECT_EQ(log[3].bytes, FrameOf({0xFF, 0x00, 0x2E, 0x01}));
  EXPECT_EQ(Bytes(log[3].bytes.end() - 7, log[3].bytes.end()),
            (Bytes{0x7E, 0xFF, 0x00, 0x2E, 0x01, 0xD2, 0x7E}));
  EXPECT_THAT(Sleeps(), ElementsAre(Milliseconds(500))) << "the reply came at the first poll";
  EXPECT_EQ(reader().beeps(), Bytes{0x01});
}

TEST_F(UsbTransportTest, PipeFindsAReplyAtTheThirdPollAfterTwoPauses) {
  // Two polls come back empty and the third has the reply. The initial 500 ms wait happens once,
  // and each empty poll adds one pause, which gives three sleeps for three polls.
  usb().pipe.SetPollsBeforeReply(2);
  ASSERT_EQ(library().ReaderBeep(kPipePort, 1), kOk);
  EXPECT_THAT(Sleeps(), ElementsAre(Milliseconds(500), kPoll, kPoll));
  EXPECT_EQ(Polls(), 3u);
}

TEST_F(UsbTransportTest, PipeWaitsAndPollsAsTheCommandsTimingSays) {
  struct Case {
    uint8_t code;
    int wait;
    int window;
  };
  for (const Case& c :
       {Case{fw::kCaptureTemplate.code, 4000, 6000}, Case{fw::kVerify.code, 3000, 4500},
        Case{fw::kCaptureCharacter.code, 3000, 4500}, Case{fw::kLoadCardTemplate.code, 1000, 1000},
        Case{fw::kHandshake.code, 100, 100}, Case{fw::kBeep.code, 500, 1000},
        Case{fw::kReadChunk.code, 500, 1000}, Case{fw::kGenTemplate.code, 500, 1000}}) {
    EXPECT_EQ(PipeTimingOf(c.code).initial_wait, Milliseconds(c.wait)) << int(c.code);
    EXPECT_EQ(PipeTimingOf(c.code).poll_window, Milliseconds(c.window)) << int(c.code);
  }

  // A reader that stays silent is polled every 100 ms for the whole window, then given up on.
  struct Silent {
    const char* name;
    uint8_t code;
    std::function<int32_t(Library&)> call;
    // The poll count is the command's window divided by the 100 ms interval: 1000 / 100 = 10 for
    // beep, 4500 / 100 = 45 for verify and 100 / 100 = 1 for the handshake.
    int wait;
    size_t polls;
  };
  reader().PlaceFinger(finger(0));
  for (const Silent& s :
       {Silent{"beep", fw::kBeep.code, [](Library& l) { return l.ReaderBeep(kPipePort, 1); }, 500,
               10},
        Silent{"verify", fw::kVerify.code,
               [](Library& l) { return l.VerifyFingerprint(kPipePort); }, 3000, 45},
        Silent{"handshake", fw::kHandshake.code,
               [](Library& l) { return l.VerifyFingerprint(kPipePort); }, 100, 1}}) {
    // Silencing one command lets the exchanges before it succeed. Verify has to get through its
    // handshake before its own silence can be timed.
    usb().pipe.link().SetMisbehaviour({.silent = true, .only_command = s.code});
    usb().clock.ClearSleeps();
    ClearPipeLog();
    EXPECT_EQ(s.call(library()), kBadReply) << s.name;
    // Only the end of the sleep list is compared, because verify's earlier exchanges leave sleeps
    // of their own in front. The tail is one initial wait followed by one pause per poll.
    std::vector<Milliseconds> tail = {Milliseconds(s.wait)};
    tail.insert(tail.end(), s.polls, kPoll);
    ASSERT_GE(Sleeps().size(), tail.size()) << s.name;
    EXPECT_EQ(std::vector(Sleeps().end() - static_cast<ptrdiff_t>(tail.size()), Sleeps().end()),
              tail)
        << s.name;
  }
}

// GetFPTemplate makes four exchanges: challenge, answer, capture and release. The release changes
// the reader's state but has no reply, so polling or reading for one would only add a wait and an
// error.
TEST_F(UsbTransportTest, AReleaseOnEitherUsbTransportIsWrittenAndNotRead) {
  reader().PlaceFinger(finger(0));
  ASSERT_EQ(library().GetFPTemplate(kPipePort, 0, nullptr), kOk);
  EXPECT_FALSE(reader().handshake_open());
  const auto log = PipeLog();
  ASSERT_GE(log.size(), 4u);
  EXPECT_THAT(std::vector(log.end() - 4, log.end()),
              ElementsAre("announce 0 13", "packet 21 01", "announce 1 33", "write 33"));
  // The 4000 ms is the capture's initial wait. Its reply is there at the first poll, so any later
  // sleep would have to come from the release.
  EXPECT_EQ(Sleeps().back(), Milliseconds(4000)) << "no wait follows the release";

  ASSERT_EQ(library().GetFPTemplate(kHidPort, 0, nullptr), kOk);
  EXPECT_FALSE(reader().handshake_open());
  EXPECT_EQ(usb().hid_device->written.size(), 4u);
  EXPECT_EQ(usb().hid_device->read_attempts, 3) << "three replies read, none for the release";
}

TEST_F(UsbTransportTest, PipeFailuresGiveTheirOwnCodesAndLeaveTheNextCallClean) {
  struct Case {
    const char* name;
    std::function<void(usbpipe::FakeDeviceState&)> fault;
    int32_t result;
  };
  const std::deque<Result> failing(100, Result::kIoError);
  // Puts successes in front of the failures, because the fake takes one outcome per call in order.
  // For announcements the order is tunnel packet, frame, poll packet, poll read, so after(2, ...)
  // hits the poll's packet; for writes it is tunnel packet, then frame.
  auto after = [](size_t successes, std::deque<Result> failures) {
    failures.insert(failures.begin(), successes, Result::kOk);
    return failures;
  };
  const Case cases[] = {
      {"the tunnel packet's announcement",
       [](auto& d) { d.announce_outcomes = {Result::kTimeout}; }, kTunnelFailed},
      {"the tunnel packet's write", [&](auto& d) { d.write_outcomes = failing; }, kTunnelFailed},
      {"the frame's announcement",
       [&](auto& d) { d.announce_outcomes = after(1, {Result::kTimeout}); }, kAnnounceTimedOut},
      {"the frame's write for 50 ms", [&](auto& d) { d.write_outcomes = after(1, failing); },
       kDeviceFailed},
      {"the frame's write twice",
       [&](auto& d) {
         // The tunnel packet passes, the frame fails twice with different errors and the third try
         // succeeds inside the retry time, so the caller sees kOk.
         d.write_outcomes = after(1, {Result::kIoError, Result::kTimeout});
       },
       kOk},
      {"the poll's tunnel packet",
       [&](auto& d) { d.announce_outcomes = after(2, {Result::kTimeout}); }, kTunnelFailed},
      {"the poll's announcement",
       [&](auto& d) { d.announce_outcomes = after(3, {Result::kIoError}); }, kAnnounceTimedOut},
      {"the poll's read 12 times",
       [](auto& d) { d.read_outcomes = std::deque<Result>(12, Result::kIoError); },
       kPipeReadFailed},
      {"the poll's read 11 times",
       [](auto& d) { d.read_outcomes = std::deque<Result>(11, Result::kTimeout); }, kOk},
      {"no PIPE00", [](auto& d) { d.info.interfaces[0].has_bulk_in = false; }, kRefused},
      {"no PIPE01", [](auto& d) { d.info.interfaces[0].has_bulk_out = false; }, kTunnelFailed},
  };
  usbpipe::FakeDeviceState& device = *usb().pipe_device;
  // Kept as a copy because the last two cases alter the interface itself, which clearing the
  // outcome queues does not undo.
  const usbpipe::InterfaceInfo interface = device.info.interfaces[0];
  for (const Case& c : cases) {
    c.fault(device);
    EXPECT_EQ(library().ReaderBeep(kPipePort, 1), c.result) << c.name;
    // A case may leave outcomes unused, such as the rest of the 100 failures. They would be taken
    // by the next call and break the check that it succeeds.
    device.announce_outcomes.clear();
    device.write_outcomes.clear();
    device.read_outcomes.clear();
    device.info.interfaces[0] = interface;
    EXPECT_EQ(library().ReaderBeep(kPipePort, 2), kOk) << "after " << c.name;
  }
}

TEST_F(UsbTransportTest, PipeRetriesAFailingWriteForFiftyMillisecondsInPauses) {
  usb().pipe_device->write_outcomes = std::deque<Result>(100, Result::kIoError);
  // This success is for the tunnel packet's write. Without it the call would stop there with
  // kTunnelFailed and never retry the frame.
  usb().pipe_device->write_outcomes.push_front(Result::kOk);
  EXPECT_EQ(library().ReaderBeep(kPipePort, 1), kDeviceFailed);
  // Five pauses fill the 50 ms, so each is 10 ms. There is an attempt before the first pause and
  // one after each, six in all. No initial wait appears, since the exchange never reaches its
  // reply.
  EXPECT_THAT(Sleeps(), ElementsAreArray(std::vector<Milliseconds>(5, kRetryPause)));
  EXPECT_EQ(std::ranges::count(PipeLog(), "write 22 failed"), 6);
  usb().pipe_device->write_outcomes.clear();
}

// The image is 73728 bytes, read as two transfers of 36864. The single announcement says 8192 and
// not the image's size, and no second one comes between the halves.
TEST_F(UsbTransportTest, PipeUploadsTheImageInTwoHalvesAfterOneAnnouncement) {
  reader().PlaceFinger(finger(1));
  Bytes image(fw::kImageLength);
  int32_t length = 0;
  ASSERT_EQ(library().GetFPImage(image.data(), &length), kOk);
  EXPECT_EQ(length, 73728);
  EXPECT_EQ(image, readersim::ImageOfFinger(finger(1)));
  const auto log = PipeLog();
  // Stops the test when the log is too short, since stepping back five entries from its end would
  // then be undefined.
  ASSERT_GE(log.size(), 5u);
  EXPECT_THAT(
      std::vector(log.end() - 5, log.end()),
      ElementsAre("announce 0 12", "packet 0A", "announce 1 8192", "read 36864", "read 36864"));
}

TEST_F(UsbTransportTest, GetFPImageSetsTheLengthBeforeAFailingFirstHalf) {
  // No finger: the capture leaves no image, and the device ends the upload at once.
  Bytes image(fw::kImageLength);
  int32_t length = 0;
  EXPECT_EQ(library().GetFPImage(image.data(), &length), kTunnelFailed);
  EXPECT_EQ(length, 73728);

  // Three poll reads (challenge, answer, capture) and the first half pass; the second fails.
  reader().PlaceFinger(finger(1));
  length = 0;
  // Twelve errors use up exactly the read attempts of the second half: eleven would still end in
  // success. The queue is then empty, which lets the next call run without clearing it.
  usb().pipe_device->read_outcomes = std::deque<Result>(4, Result::kOk);
  usb().pipe_device->read_outcomes.insert(usb().pipe_device->read_outcomes.end(), 12,
                                          Result::kIoError);
  EXPECT_EQ(library().GetFPImage(image.data(), &length), kPipeReadFailed);
  EXPECT_EQ(length, 73728);
  ASSERT_EQ(library().GetFPImage(image.data(), &length), kOk) << "the next call is clean";
  EXPECT_EQ(image, readersim::ImageOfFinger(finger(1)));
}

// ---- The HID transport.

TEST_F(UsbTransportTest, HidSendsTheFrameWithoutItsPreambleAndReadsFiftyMillisecondsLater) {
  // The report is a 0x00, the seven bytes from flag to flag and then zeros to its end. The same
  // beep takes 22 bytes on the pipe, where the preamble is sent too.
  ASSERT_EQ(library().ReaderBeep(kHidPort, 1), kOk);
  ASSERT_EQ(usb().hid_device->written.size(), 1u);
  const hid::Report& report = usb().hid_device->written[0];
  EXPECT_EQ(Bytes(report.begin(), report.begin() + 9),
            (Bytes{0x00, 0x7E, 0xFF, 0x00, 0x2E, 0x01, 0xD2, 0x7E, 0x00}));
  EXPECT_TRUE(std::all_of(report.begin() + 9, report.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_THAT(Sleeps(), ElementsAre(Milliseconds(50)));
  EXPECT_EQ(usb().hid_device->last_read_timeout, Milliseconds(1000));
}

// The unrelated device is listed first and differs only in its product id, so taking whatever
// comes first would fail here. The two matching ones are in lower case, and only the earlier may
// be written to.
TEST_F(UsbTransportTest, HidMatchesAHardwareIdSpelledInLowerCaseAndTakesTheFirstOfTwo) {
  hid::FakeBackend backend;
  simlink::FramedLink second_link(usb().hid_interface);
  auto unrelated = readersim::AddFakeHidReader(backend, usb().hid_link);
  unrelated->info.hardware_id = "HID\\vid_04da&pid_003b&rev_0100";
  auto first = readersim::AddFakeHidReader(backend, usb().hid_link);
  first->info.hardware_id = "hid\\vid_04da&pid_003a&rev_0100";
  auto second = readersim::AddFakeHidReader(backend, second_link);
  UsbBackends devices(backend, usb().pipe_backend, usb().clock);
  Library library(devices, [] { return kTick; });
  EXPECT_EQ(library.ReaderBeep(kHidPort, 1), kOk);
  EXPECT_EQ(first->written.size(), 1u);
  EXPECT_TRUE(unrelated->written.empty());
  EXPECT_TRUE(second->written.empty());
}

TEST_F(UsbTransportTest, HidRetriesARefusedReportForHalfASecond) {
  // Three refusals cost three pauses, then the fourth write passes and the usual 50 ms wait before
  // the read follows.
  usb().hid_device->failing_writes = 3;
  EXPECT_EQ(library().ReaderBeep(kHidPort, 1), kOk);
  EXPECT_THAT(Sleeps(), ElementsAre(kRetryPause, kRetryPause, kRetryPause, Milliseconds(50)));

  usb().clock.ClearSleeps();
  // INT_MAX keeps every write failing, so only the time limit can end the loop: 50 pauses of 10 ms
  // make the half second. The list ends without a 50 ms wait because nothing was sent that could
  // be answered.
  usb().hid_device->failing_writes = INT_MAX;
  EXPECT_EQ(library().ReaderBeep(kHidPort, 1), kRefused);
  EXPECT_THAT(Sleeps(), ElementsAreArray(std::vector<Milliseconds>(50, kRetryPause)));
  usb().hid_device->failing_writes = 0;
  EXPECT_EQ(library().ReaderBeep(kHidPort, 1), kOk);
}

TEST_F(UsbTransportTest, HidReadsTwelveTimesBeforeGivingUp) {
  usb().hid_link.SetMisbehaviour({.silent = true});
  EXPECT_EQ(library().ReaderBeep(kHidPort, 1), kDeviceFailed);
  EXPECT_EQ(usb().hid_device->read_attempts, 12);
  usb().hid_link.SetMisbehaviour({});
  // Eleven failures are one fewer than the limit, so the twelfth and last attempt brings the
  // reply.
  usb().hid_device->failing_reads = 11;
  EXPECT_EQ(library().ReaderBeep(kHidPort, 1), kOk);
}

TEST_F(UsbTransportTest, HidSendsNoFrameThatDoesNotFitOneReport) {
  // 14 + 48 message bytes and the checksum do not fit 64 report bytes with the flags.
  const uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes data(48, 0x11);
  // 14 + 48 + 1 = 63 bytes, and the two flags make 65, one too many. With 32 data bytes the frame
  // is 49 and fits. The check comes before any write, so the device sees nothing.
  EXPECT_EQ(library().WriteCard(kHidPort, 1, 0, 48, 0, key, data.data()), kBadReply);
  EXPECT_TRUE(usb().hid_device->written.empty());
  EXPECT_EQ(library().WriteCard(kHidPort, 1, 0, 32, 0, key, data.data()), kOk);
}

// ---- The simulator's misbehaviours and broken replies, on every route.

class EveryLine : public UsbTransportTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  int32_t port() const { return GetParam(); }
  // The result a route gives: serial, HID, pipe.
  int32_t Expected(std::array<int32_t, 3> results) const {
    // The results are indexed in the order serial, HID, pipe; a row written in another order would
    // compare against the wrong route.
    return port() == kHidPort ? results[1] : port() == kPipePort ? results[2] : results[0];
  }
};

TEST_P(EveryLine, TheSimulatorsMisbehavioursFailAsEachTransportSaysAndPassOff) {
  struct Case {
    const char* name;
    simlink::Misbehaviour misbehaviour;
    std::array<int32_t, 3> results;
  };
  const Case cases[] = {
      // The serial receive drops what comes before the flag; a USB reply must begin with it.
      {"noise", {.noise = 9}, {kOk, kBadReply, kBadReply}},
      {"a bad checksum", {.bad_checksum = true}, {kBadReply, kBadReply, kBadReply}},
      {"silence", {.silent = true}, {kNoReply, kDeviceFailed, kBadReply}},
      // Pieces back to back: a loaded machine could stretch any pause past the serial limit,
      // which the serial tests time on their own.
      {"chunks", {.chunk = 3}, {kOk, kOk, kOk}},
  };
  for (const Case& c : cases) {
    LinkOf(port()).SetMisbehaviour(c.misbehaviour);
    EXPECT_EQ(library().ReaderBeep(port(), 1), Expected(c.results)) << c.name;
    // Restoring normal answers before the second beep makes it a test of what the failed call left
    // behind, such as unread bytes or an open device.
    LinkOf(port()).SetMisbehaviour({});
    EXPECT_EQ(library().ReaderBeep(port(), 2), kOk) << "after " << c.name;
    EXPECT_TRUE(usb().AllClosed()) << c.name;
  }
}

TEST_P(EveryLine, BrokenRepliesFailWithoutTouchingTheCallersBufferPastItsEnd) {
  // The checksum is right on purpose: 299 ones leave 43 modulo 256, and 256 - 43 = 213 brings the
  // sum to 512, a multiple of 256. The reply can then be rejected for its length alone.
  Bytes too_long = {0x7E};
  too_long.insert(too_long.end(), 299, 0x01);
  too_long.push_back(static_cast<uint8_t>(256 - 299 % 256));
  too_long.push_back(0x7E);
  Bytes unterminated = {0x7E, 0x00, 0xDF};
  unterminated.insert(unterminated.end(), 700, 0x11);
  struct Case {
    const char* name;
    Bytes line;
  };
  const Case cases[] = {
      {"cut short", {0x7E, 0x00, 0xDF, 0x12}},
      {"three bytes", simlink::FrameAnswer(Bytes{0x00, 0xDF})},
      {"too long", too_long},
      {"unterminated", unterminated},
      {"escape at the end", {0x7E, 0x00, 0xDF, 0x7D, 0x7E}},
  };
  for (const Case& c : cases) {
    // Only the first request gets the broken line. Later ones return nullopt and are answered
    // normally, so the second ReadCardId can succeed under the same setting.
    int answered = 0;
    LinkOf(port()).SetMisbehaviour(
        {.raw_answer = [&](std::span<const uint8_t>) -> std::optional<Bytes> {
          if (answered++ > 0) return std::nullopt;
          return c.line;
        }});
    // Four bytes beyond the card id act as a guard: they are filled with 0xEE and must still hold
    // it after the failed call. The id bytes themselves are not checked then, as a failure may
    // leave anything there.
    std::array<uint8_t, fw::kCardIdLength + 4> id;
    id.fill(0xEE);
    EXPECT_NE(library().ReadCardId(port(), id.data()), kOk) << c.name;
    EXPECT_TRUE(std::all_of(id.begin() + fw::kCardIdLength, id.end(), [](uint8_t b) {
      return b == 0xEE;
    })) << c.name;
    // The same buffer is used again, and its first four bytes must now be the card's id, so
    // nothing of the broken reply has leaked into this one.
    EXPECT_EQ(library().ReadCardId(port(), id.data()), kOk) << "after " << c.name;
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 4), Bytes(kCardId.begin(), kCardId.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, EveryLine, ::testing::Values(kSerialPort, kHidPort, kPipePort),
                         [](const auto& info) {
                           // Names each instance by its route, so a failing test shows the
                           // transport instead of a bare index.
                           return info.param == kSerialPort ? "Serial"
                                  : info.param == kHidPort  ? "Hid"
                                                            : "Pipe";
                         });

}  // namespace
}  // namespace dactyl::testing
