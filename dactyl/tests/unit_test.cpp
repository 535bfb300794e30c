// The pieces that need no device: the port rule, port names, the hook table, the status map.
// Built for Windows too, where the hook table's windows are real window handles.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include <vector>

#include "dactyl/commands/commands.h"
#include "dactyl/result.h"
#include "dactyl/transport/hooks.h"
#include "dactyl/transport/ports.h"
#include "dactyl/transport/serial_transport.h"

namespace dactyl {
namespace {

namespace fw = wire::reader;

// The route is chosen from the signed low sixteen bits before any clamping: 255 goes to HID, while
// 256 and 1000 are clamped to serial 255. Negative values clamp the other way, so 0x8000, read as
// -32768, opens serial port 1.
TEST(Ports, OnlyTheLowSixteenBitsCountReadAsSigned) {
  struct Case {
    uint32_t port;
    Route route;
    int serial_number;
  };
  for (const Case& c : {
           Case{0, Route::kPipe, 0}, Case{0x12340000, Route::kPipe, 0}, Case{255, Route::kHid, 0},
           Case{0xABCD00FF, Route::kHid, 0}, Case{1, Route::kSerial, 1}, Case{5, Route::kSerial, 5},
           Case{0x00010005, Route::kSerial, 5}, Case{254, Route::kSerial, 254},
           Case{256, Route::kSerial, 255}, Case{1000, Route::kSerial, 255},
           Case{0x7FFF, Route::kSerial, 255}, Case{0xFFFF, Route::kSerial, 1},  // -1
           Case{0x8000, Route::kSerial, 1},                                     // -32768
       }) {
    const PortChoice choice = ChoosePort(static_cast<int32_t>(c.port));
    EXPECT_EQ(choice.route, c.route) << std::hex << c.port;
    // The serial number is compared only on the serial route; the zeros in the pipe and HID rows
    // are fillers that nothing checks.
    if (c.route == Route::kSerial) {
      EXPECT_EQ(choice.serial_number, c.serial_number) << c.port;
    }
  }
}

// SerialNumber gives 0 and 255 no special meaning, unlike ChoosePort: 0 clamps up to 1 and 255
// stays COM255. The upper bits are still dropped first, so 0x10000 becomes 0 and then 1.
TEST(Ports, CallsWithoutAUsbPathOpenTheClampedSerialPort) {
  EXPECT_EQ(SerialNumber(0), 1);
  EXPECT_EQ(SerialNumber(255), 255);
  EXPECT_EQ(SerialNumber(0x10000), 1);
  EXPECT_EQ(SerialNumber(-5), 1);
  EXPECT_EQ(SerialNumber(300), 255);
}

// Windows opens COM10 and above only through the device namespace. With the C++ escapes removed,
// the expected name is \\.\COM10.
TEST(Ports, SerialDeviceNamesTakeTheDevicePrefixFromTen) {
  EXPECT_EQ(SerialDeviceName(1), "COM1");
  EXPECT_EQ(SerialDeviceName(9), "COM9");
  EXPECT_EQ(SerialDeviceName(10), "\\\\.\\COM10");
  EXPECT_EQ(SerialDeviceName(255), "\\\\.\\COM255");
}

// It grows across calls, so a test clears it just before the messages it wants to count.
std::vector<uint32_t> shown_messages;
void RecordMessage(uint32_t message, uintptr_t, intptr_t) { shown_messages.push_back(message); }

#if defined(_WIN32)
// Creating a window also sends messages here, and answering those with 0 would make
// CreateWindowExA fail, so only the two frame messages are recorded and the rest get the default
// handling.
LRESULT CALLBACK RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kFrameSent && message != kFrameReceived) {
    return DefWindowProcA(window, message, wParam, lParam);
  }
  RecordMessage(message, wParam, lParam);
  return 0;
}

// A hidden window whose procedure records the messages it is sent.
HookWindow RecordingWindow() {
  // The static initializer runs once per process, so the class is registered a single time and
  // later calls share the same message-only window.
  static const HWND window = [] {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = RecordingProcedure;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "DactylTestHookWindow";
    RegisterClassA(&window_class);
    return CreateWindowExA(0, window_class.lpszClassName, "hook", 0, 0, 0, 0, 0, HWND_MESSAGE,
                           nullptr, window_class.hInstance, nullptr);
  }();
  return window;
}
#else
HookWindow RecordingWindow() { return RecordMessage; }
#endif

// Set returns the low sixteen bits as a signed number: 0xFFFF comes back as -1 and 0x10009 as 9,
// which is also the slot it fills.
TEST(HookTable, StoresByPortNumberAndReturnsIt) {
  const HookWindow window = RecordingWindow();
  ASSERT_NE(window, nullptr);
  HookTable hooks;
  EXPECT_EQ(hooks.Set(7, window), 7);
  EXPECT_EQ(hooks.Set(300, window), 300);
  EXPECT_EQ(hooks.Set(0xFFFF, window), -1);
  EXPECT_EQ(hooks.Set(0x10009, window), 9);
  shown_messages.clear();
  const uint8_t bytes[] = {1, 2};
  // 300 and -1 were passed to Set and returned, yet showing to them reaches no window; 8 and 255
  // were never set.
  for (int number : {7, 9, 8, 255, 300, -1}) hooks.Show(number, kFrameSent, bytes);
  EXPECT_EQ(shown_messages.size(), 2u) << "only ports 7 and 9 have a window";
  // Setting a null window removes the entry, so later shows on port 7 do nothing.
  hooks.Set(7, nullptr);
  shown_messages.clear();
  hooks.Show(7, kFrameSent, bytes);
  EXPECT_TRUE(shown_messages.empty());
}

TEST(StatusMap, NamesFiveBytesAndPassesTheRestUnchanged) {
  struct Case {
    uint8_t status;
    int32_t result;
  };
  for (const Case& c :
       {Case{0x00, kOk}, Case{0x01, kOk}, Case{0x02, kBadReply}, Case{0x04, kNoCard},
        Case{0xF6, kRefused}, Case{0x30, 48}, Case{0x03, 3}, Case{0x05, 5}, Case{0xFF, 255}}) {
    EXPECT_EQ(MapStatus(c.status), c.result) << int(c.status);
  }
  // The second argument is the index of the status byte in the body. An index past the end gives
  // kBadReply instead of reading out of bounds.
  EXPECT_EQ(StatusAt({0x00, 0x04}, 1), kNoCard);
  EXPECT_EQ(StatusAt({0x00}, 1), kBadReply) << "a body too short to carry its status";
}

TEST(Commands, WaitAsLongAsTheReaderNeedsOnASerialLine) {
  using std::chrono::milliseconds;
  EXPECT_EQ(SerialTimeout(fw::kCheck.code), milliseconds(100));
  EXPECT_EQ(SerialTimeout(fw::kBeep.code), milliseconds(1000));
  EXPECT_EQ(SerialTimeout(fw::kHandshake.code), milliseconds(1000));
  EXPECT_EQ(SerialTimeout(fw::kCaptureCharacter.code), milliseconds(10000));
  EXPECT_EQ(SerialTimeout(fw::kCaptureTemplate.code), milliseconds(18000));
  EXPECT_EQ(SerialTimeout(fw::kVerify.code), milliseconds(25000));
  for (const fw::Command& command :
       {fw::kReadChunk, fw::kWriteChunk, fw::kReadCardInfo, fw::kLoadPassword, fw::kAccessControl,
        fw::kReadCardData, fw::kWriteCardData, fw::kEjectCard, fw::kReadCardId}) {
    EXPECT_EQ(SerialTimeout(command.code), milliseconds(2000)) << int(command.code);
  }
  // The message is 0xFF, 0x00 and the command code, followed by the parameter bytes; flags,
  // stuffing and checksum belong to the framing and are not in it.
  EXPECT_EQ(MessageOf(fw::kCheck, std::vector<uint8_t>{0x00}),
            (std::vector<uint8_t>{0xFF, 0x00, 0x2D, 0x00}));
}

}  // namespace
}  // namespace dactyl
