// A reader simulator reachable from the library on every route: its pseudo-terminal linked as a
// serial port, and the same reader model as a USB device in its HID form and behind its
// driver, on the scripted backends.
#pragma once

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dactyl/library.h"
#include "dactyl/transport/pacing.h"
#include "dactyl/transport/usb_devices.h"
#include "platform/hid/fake_hid.h"
#include "platform/usbpipe/fake_usbpipe.h"
#include "sim/reader/fake_usb_reader.h"
#include "sim/reader/reader_on_pty.h"
#include "tools/fp-templategen/templategen.h"

namespace dactyl::testing {

inline constexpr int32_t kSerialPort = 7;
inline constexpr int32_t kHidPort = 255;
inline constexpr int32_t kPipePort = 0;
inline constexpr uint32_t kTick = 0x12345678;
inline constexpr mifare::Uid kCardId = {0x9A, 0x3C, 0x11, 0x05};

using Bytes = std::vector<uint8_t>;
using Template = wire::reader::Template;

// The reader simulator on a pseudo-terminal linked as COM<serial_port> under a private
// COMPORT_DIR, with a blank card in its field, fingers that come at once, and four fingers'
// templates to place.
class ReaderOnComPort : public ::testing::Test {
 protected:
  explicit ReaderOnComPort(int32_t serial_port = kSerialPort) : serial_port_(serial_port) {}

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dactyl-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    std::string error;
    sim_ = readersim::ReaderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ShareOneCpuWithTheSimulator();
    LinkAs(serial_port_);
    reader().SetFingerWait(std::chrono::milliseconds(0));
    reader().PlaceCard(readersim::FingerprintCard::Blank(kCardId));
    for (const auto& record : templategen::MakeCorpus(23, 2, 2)) {
      Template finger;
      std::copy(record.begin(), record.end(), finger.begin());
      fingers_.push_back(finger);
    }
  }

  void TearDown() override {
    sim_.reset();
    if (pinned_) sched_setaffinity(0, sizeof own_cpus_, &own_cpus_);
    std::filesystem::remove_all(dir_);
  }

  // This thread, which calls the library, and the simulator's line on the CPU this thread is on,
  // when the line is real-time (see PtyHost::ShareCallersCpus); otherwise both stay free.
  void ShareOneCpuWithTheSimulator() {
    if (!sim_->host().realtime()) return;
    ASSERT_EQ(sched_getaffinity(0, sizeof own_cpus_, &own_cpus_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned_ = true;
    ASSERT_TRUE(sim_->host().ShareCallersCpus());
  }

  // Makes COM<number> a further name of the simulator's line.
  void LinkAs(int number) {
    std::string error;
    ASSERT_TRUE(sim_->host().Link(dir_ / ("COM" + std::to_string(number)), &error)) << error;
  }

  readersim::Reader& reader() { return sim_->reader(); }
  simlink::FramedLink& link() { return sim_->link(); }
  readersim::ReaderOnPty& sim() { return *sim_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The command code of every request the reader got, in order.
  Bytes Commands() const {
    Bytes codes;
    for (const auto& request : sim_->reader().requests()) codes.push_back(request.at(2));
    return codes;
  }

  // Waits until the reader has taken `count` requests: a release gets no answer, so the call
  // that sent it may return before the reader has read it.
  void AwaitRequests(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reader().requests().size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Two impressions of one finger, then two of another.
  const Template& finger(size_t index) const { return fingers_.at(index); }

 private:
  int32_t serial_port_;
  cpu_set_t own_cpus_{};
  bool pinned_ = false;
  std::filesystem::path dir_;
  std::unique_ptr<readersim::ReaderOnPty> sim_;
  std::vector<Template> fingers_;
};

// A clock that moves only when the transport sleeps, and keeps every sleep.
class ManualClock : public Pacing {
 public:
  Clock::time_point Now() override { return now_; }
  void Sleep(std::chrono::milliseconds duration) override {
    now_ += duration;
    sleeps_.push_back(duration);
  }
  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }
  void ClearSleeps() { sleeps_.clear(); }

 private:
  Clock::time_point now_{};
  std::vector<std::chrono::milliseconds> sleeps_;
};

// Counts the USB devices the library asks for.
class CountingUsbDevices : public UsbDevices {
 public:
  explicit CountingUsbDevices(UsbDevices& devices) : devices_(devices) {}
  std::unique_ptr<Transport> OpenHid() override {
    ++opens;
    return devices_.OpenHid();
  }
  std::unique_ptr<Transport> OpenPipe() override {
    ++opens;
    return devices_.OpenPipe();
  }
  int opens = 0;

 private:
  UsbDevices& devices_;
};

// The reader model on both USB routes, each behind its own link so a misbehaviour can be set
// per route, reached by the library's HID and pipe transports on a manual clock.
struct UsbReader {
  explicit UsbReader(readersim::Reader& reader)
      : hid_interface(reader, readersim::Interface::kHid),
        pipe(reader),
        hid_device(readersim::AddFakeHidReader(hid_backend, hid_link)),
        pipe_device(readersim::AddFakePipeReader(pipe_backend, pipe)) {}

  bool AllClosed() const { return hid_device->open_handles == 0 && pipe_device->open_handles == 0; }

  readersim::ReaderInterface hid_interface;
  simlink::FramedLink hid_link{hid_interface};
  readersim::PipeDevice pipe;
  hid::FakeBackend hid_backend;
  usbpipe::FakeBackend pipe_backend;
  std::shared_ptr<hid::FakeDeviceState> hid_device;
  std::shared_ptr<usbpipe::FakeDeviceState> pipe_device;
  ManualClock clock;
  UsbBackends backends{hid_backend, pipe_backend, clock};
  CountingUsbDevices devices{backends};
};

// The same with a library of its own whose USB routes reach the reader (HID 255, pipe 0) and
// whose handshake sees a fixed tick count. Its serial exchanges wait at least kReplyFloor for a
// reply, so that CHECK's 100 ms hold on a loaded machine too. Every test ends with every device
// closed and nothing the pipe device could not place.
class ReaderFixture : public ReaderOnComPort {
 protected:
  static constexpr std::chrono::milliseconds kReplyFloor{500};

  void SetUp() override {
    ReaderOnComPort::SetUp();
    usb_ = std::make_unique<UsbReader>(reader());
    library_ = std::make_unique<Library>(
        usb_->devices, [] { return kTick; }, kReplyFloor);
  }

  void TearDown() override {
    if (usb_) {
      EXPECT_TRUE(usb_->AllClosed());
      EXPECT_EQ(usb_->pipe.faults(), std::vector<std::string>{});
    }
    library_.reset();
    usb_.reset();
    ReaderOnComPort::TearDown();
  }

  Library& library() { return *library_; }
  UsbReader& usb() { return *usb_; }

  // The link that answers on the route a port names.
  simlink::FramedLink& LinkOf(int32_t port) {
    if (port == kHidPort) return usb_->hid_link;
    if (port == kPipePort) return usb_->pipe.link();
    return link();
  }

 private:
  std::unique_ptr<UsbReader> usb_;
  std::unique_ptr<Library> library_;
};

}  // namespace dactyl::testing
