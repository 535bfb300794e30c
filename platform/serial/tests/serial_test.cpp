/*
 * Exercises the serial port code against a pseudo-terminal instead of hardware. The fixture keeps
 * the master end as the device on the line and a second descriptor on the slave, while each test
 * opens a port on the slave's path. Bytes are checked by sending them through one end and
 * collecting them at the other; line settings and the exclusive mark are read back through the
 * fixture's slave descriptor. The path tests need no terminal, but they change COMPORT_DIR for the
 * whole process and so unset it when done.
 */
#include "platform/serial/serial.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace serial {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Generous: these waits end as soon as the bytes are there.
constexpr auto kArrival = 10s;

// Every byte a cooked line would translate, swallow or act on.
const Bytes kAwkwardBytes = {0x00, 0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7E, 0x7F, 0xFF};

// A pseudo-terminal pair, raw on both ends; tests open the slave by path, as a transport does.
class PtyTest : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body but still runs TearDown, which is why both
  // descriptors start at -1.
  void SetUp() override {
    int slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(master_, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(master_, TCSANOW, &tio), 0);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &tio), 0);
    // Held open by the test so the pair outlives each port's close.
    slave_ = slave;
    path_ = name;
  }
  // The checks matter for the hang-up test, which closes the master itself and sets it to -1;
  // closing it again could hit a descriptor number already reused.
  void TearDown() override {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  // An ASSERT in a helper returns only from the helper, so the calling test carries on after a
  // failed write.
  void WriteFromDevice(const Bytes& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Blocks until count bytes have come. Each read asks for no more than is missing: with 4 of 11
  // bytes in hand it asks for min(256, 7) = 7. End of file or an error returns what was collected,
  // and the caller's comparison then fails on the short result.
  Bytes ReadAtDevice(size_t count) {
    Bytes got;
    while (got.size() < count) {
      uint8_t buffer[256];
      ssize_t n = read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  // Waits up to 10 s for the first byte, then takes 200 ms of silence as the end of the data.
  // Bytes that arrive in several pieces are thus joined, at the price of that last pause on each
  // successful call.
  Bytes ReadWaiting(Port& port) {
    Bytes got;
    while (port.WaitReadable(got.empty() ? kArrival : 200ms) == Result::kOk) {
      uint8_t buffer[64];
      size_t n = 0;
      if (port.Read(buffer, &n) != Result::kOk || n == 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Device files count from 0 and COM numbers from 1, so COM10 becomes ttyS9. Below COMPORT_DIR the
// number is kept as it is: 10 gives COM10.
TEST(ComPortPathTest, MapsComNumbersToDevicePaths) {
  unsetenv("COMPORT_DIR");
  EXPECT_EQ(ComPortPath(1), "/dev/ttyS0");
  EXPECT_EQ(ComPortPath(10), "/dev/ttyS9");
  EXPECT_EQ(ComPortPath(255), "/dev/ttyS254");
  EXPECT_EQ(ComPortPath(0), std::nullopt);
  EXPECT_EQ(ComPortPath(-3), std::nullopt);

  setenv("COMPORT_DIR", "/tmp/ports", 1);
  EXPECT_EQ(ComPortPath(9), "/tmp/ports/COM9");
  EXPECT_EQ(ComPortPath(10), "/tmp/ports/COM10");
  // A variable that is set but empty counts as unset, so the standard device path comes back.
  setenv("COMPORT_DIR", "", 1);
  EXPECT_EQ(ComPortPath(2), "/dev/ttyS1");
  unsetenv("COMPORT_DIR");
}

// The match is exact: case, a trailing space, a sign or a different prefix each lead to no path.
// COM9999999999 has a number too large for a 32-bit int and must be refused, not wrapped to some
// other port.
TEST(ComPortPathTest, MapsWindowsDeviceNamesLikeNumbers) {
  setenv("COMPORT_DIR", "/tmp/ports", 1);
  EXPECT_EQ(ComPortPathForName("COM9"), "/tmp/ports/COM9");
  EXPECT_EQ(ComPortPathForName("\\\\.\\COM10"), "/tmp/ports/COM10");
  EXPECT_EQ(ComPortPathForName("\\\\.\\COM9"), "/tmp/ports/COM9");
  EXPECT_EQ(ComPortPathForName("COM255"), "/tmp/ports/COM255");
  for (const char* name : {"COM", "COM0", "COM-1", "COM1 ", "com1", "\\\\.\\", "LPT1", "COM1x",
                           "COM9999999999", "\\\\?\\COM1", "/dev/ttyS0"}) {
    EXPECT_EQ(ComPortPathForName(name), std::nullopt) << name;
  }
  unsetenv("COMPORT_DIR");
}

// Terminal settings belong to the terminal, not to a descriptor, so what Open sets through its own
// descriptor shows up in slave_.
TEST_F(PtyTest, SetsRaw8N1AtTheGivenSpeed) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk) << port.LastError();
  termios tio{};
  ASSERT_EQ(tcgetattr(slave_, &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B19200);
  EXPECT_EQ(cfgetispeed(&tio), B19200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

// With cooked settings 0x03 would raise an interrupt, 0x11 and 0x13 would steer flow control and
// 0x0D could turn into 0x0A. Each direction is checked separately, as input and output have their
// own translation flags.
TEST_F(PtyTest, CarriesEveryByteUnchangedBothWays) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk) << port.LastError();

  ASSERT_EQ(port.WriteAll(kAwkwardBytes, kArrival), Result::kOk) << port.LastError();
  EXPECT_EQ(port.WaitDrained(kArrival), Result::kOk);
  EXPECT_THAT(ReadAtDevice(kAwkwardBytes.size()), ElementsAreArray(kAwkwardBytes));

  WriteFromDevice(kAwkwardBytes);
  ASSERT_EQ(port.WaitReadable(kArrival), Result::kOk);
  size_t waiting = 0;
  ASSERT_EQ(port.BytesWaiting(&waiting), Result::kOk);
  // Only a non-zero count is certain here; ReadWaiting below checks the full content.
  EXPECT_GT(waiting, 0u);
  EXPECT_THAT(ReadWaiting(port), ElementsAreArray(kAwkwardBytes));
}

// Silence is a timeout for a wait but a success with zero bytes for a read. The counters start at
// 99 so that a zero proves the call wrote it.
TEST_F(PtyTest, WaitsAndReadsReturnAtOnceWhenTheLineIsSilent) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  EXPECT_EQ(port.WaitReadable(20ms), Result::kTimeout);
  uint8_t buffer[8];
  size_t got = 99;
  EXPECT_EQ(port.Read(buffer, &got), Result::kOk);
  EXPECT_EQ(got, 0u);
  size_t waiting = 99;
  EXPECT_EQ(port.BytesWaiting(&waiting), Result::kOk);
  EXPECT_EQ(waiting, 0u);
}

TEST_F(PtyTest, PurgeDiscardsUnreadInput) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  WriteFromDevice({1, 2, 3});
  // The purge must not run before the bytes are in the input queue, or it would find nothing to
  // discard and they would turn up afterwards.
  ASSERT_EQ(port.WaitReadable(kArrival), Result::kOk);
  ASSERT_EQ(port.Purge(), Result::kOk);
  size_t waiting = 99;
  ASSERT_EQ(port.BytesWaiting(&waiting), Result::kOk);
  EXPECT_EQ(waiting, 0u);
  EXPECT_EQ(port.WaitReadable(20ms), Result::kTimeout);
}

// Input is waiting and output is written before the purge, so a purge that cleared both directions
// would lose the outgoing frame and leave ReadAtDevice blocked.
TEST_F(PtyTest, PurgingInputKeepsWhatWasWritten) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  WriteFromDevice({1, 2, 3});
  ASSERT_EQ(port.WaitReadable(kArrival), Result::kOk);
  const Bytes outgoing = {0x7E, 0x10, 0x7E};
  ASSERT_EQ(port.WriteAll(outgoing, kArrival), Result::kOk);
  ASSERT_EQ(port.PurgeInput(), Result::kOk);
  EXPECT_EQ(port.WaitReadable(20ms), Result::kTimeout);
  EXPECT_THAT(ReadAtDevice(outgoing.size()), ElementsAreArray(outgoing));
}

TEST_F(PtyTest, LeavesHardwareFlowControlAsFoundWhenAsked) {
  for (const bool was_on : {true, false}) {
    termios tio{};
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    tio.c_cflag = was_on ? (tio.c_cflag | CRTSCTS) : (tio.c_cflag & ~CRTSCTS);
    // Echo and line mode are switched on beforehand, so finding them off afterwards shows that
    // Open cleared them even though it left CRTSCTS alone.
    tio.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &tio), 0);
    Port port;
    ASSERT_EQ(port.Open(path_, 19200, FlowControl::kAsFound), Result::kOk);
    ASSERT_EQ(tcgetattr(slave_, &tio), 0);
    EXPECT_EQ((tio.c_cflag & CRTSCTS) != 0, was_on);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u) << "the line is transparent all the same";
  }
}

// The symbolic link gives the same terminal a second name, so the refusal must hold for the device
// and not just for an equal path string. The process id keeps parallel runs apart, and a leftover
// link is removed first because creating one over it would fail.
TEST_F(PtyTest, HeldPortDoesNotOpenAgainUntilClosed) {
  const auto link =
      std::filesystem::temp_directory_path() / ("serial_test_COM" + std::to_string(getpid()));
  std::filesystem::remove(link);
  std::filesystem::create_symlink(path_, link);

  auto exclusive = [this] {
    int mark = -1;
    EXPECT_EQ(ioctl(slave_, TIOCGEXCL, &mark), 0);
    return mark;
  };
  Port first;
  ASSERT_EQ(first.Open(path_, 19200), Result::kOk);
  EXPECT_EQ(exclusive(), 1);
  for (const std::string& path : {path_, link.string()}) {
    Port second;
    EXPECT_EQ(second.Open(path, 19200), Result::kBusy) << path;
    EXPECT_FALSE(second.IsOpen());
    EXPECT_THAT(second.LastError(), HasSubstr(path));
  }
  first.Close();
  // The fixture's descriptor keeps the terminal alive, so the exclusive mark does not vanish with
  // the last close; Close has to clear it.
  EXPECT_EQ(exclusive(), 0);
  Port third;
  EXPECT_EQ(third.Open(link.string(), 19200), Result::kOk) << third.LastError();
  std::filesystem::remove(link);
}

// A pseudo-terminal has no DTR or RTS. The refusal must leave the port usable, and LastError tells
// of the latest failed call, here the one for RTS.
TEST_F(PtyTest, MissingModemLinesDoNotDisturbThePort) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  for (bool up : {true, false}) {
    EXPECT_EQ(port.SetDtr(up), Result::kUnsupported);
    EXPECT_EQ(port.SetRts(up), Result::kUnsupported);
  }
  EXPECT_THAT(port.LastError(), HasSubstr("RTS"));
  WriteFromDevice({0x7E});
  EXPECT_THAT(ReadWaiting(port), ElementsAreArray(Bytes{0x7E}));
}

TEST_F(PtyTest, WriteGivesUpAtItsDeadlineWhenTheLineDoesNotTakeTheBytes) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  // Nobody reads the other end, so the pseudo-terminal's buffers fill up.
  const Bytes lots(4 << 20, 0x55);
  // The 4 << 20 bytes, 4194304 in all, far exceed what the terminal buffers, so the write stalls
  // partway and ends by its deadline.
  EXPECT_EQ(port.WriteAll(lots, 50ms), Result::kTimeout);
  EXPECT_EQ(port.WaitDrained(20ms), Result::kOk);  // a pseudo-terminal queues nothing itself
}

// Closing the only master descriptor hangs up the slave. The wait must report that instead of
// using up its 10 s, and reads and writes must give the same result, not a plain error.
TEST_F(PtyTest, ReportsTheOtherEndHangingUp) {
  Port port;
  ASSERT_EQ(port.Open(path_, 19200), Result::kOk);
  close(master_);
  master_ = -1;
  EXPECT_EQ(port.WaitReadable(kArrival), Result::kHangUp);
  uint8_t buffer[8];
  size_t got = 0;
  EXPECT_EQ(port.Read(buffer, &got), Result::kHangUp);
  EXPECT_EQ(port.WriteAll(Bytes{1}, kArrival), Result::kHangUp);
}

// The cases fail for different reasons: a path that does not exist, a device that is no terminal,
// and a speed termios has no constant for. Each must leave the port closed and name the path in
// its error.
TEST(PortTest, RefusesWhatIsNotAUsableSerialPort) {
  struct Case {
    const char* path;
    uint32_t baud;
    Result result;
  };
  for (const Case& c : {Case{"/nonexistent/ttyS99", 19200, Result::kNotFound},
                        Case{"/dev/null", 19200, Result::kInvalidArgument},
                        Case{"/dev/ptmx", 12345, Result::kInvalidArgument}}) {
    Port port;
    EXPECT_EQ(port.Open(c.path, c.baud), c.result) << c.path;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_THAT(port.LastError(), HasSubstr(c.path));
  }
}

// The moved-from port must let go of the line without closing or unlocking it: a further open is
// still busy, and incoming bytes reach the new owner.
TEST_F(PtyTest, MovedPortKeepsTheLineAndTheLock) {
  Port original;
  ASSERT_EQ(original.Open(path_, 19200), Result::kOk);
  Port moved = std::move(original);
  EXPECT_FALSE(original.IsOpen());
  ASSERT_TRUE(moved.IsOpen());
  Port other;
  EXPECT_EQ(other.Open(path_, 19200), Result::kBusy);
  WriteFromDevice({9});
  EXPECT_THAT(ReadWaiting(moved), ElementsAreArray(Bytes{9}));
}

}  // namespace
}  // namespace serial
