// A reader simulator reachable from the library on every route: its pseudo-terminal linked as a
// serial port, and the fake USB devices on the same reader model.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dactyl/library.h"
#include "dactyl/tests/fake_usb.h"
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
    std::filesystem::remove_all(dir_);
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
  std::filesystem::path dir_;
  std::unique_ptr<readersim::ReaderOnPty> sim_;
  std::vector<Template> fingers_;
};

// The same with a library of its own whose USB routes reach the reader through the fakes (HID
// 255, pipe 0) and whose handshake sees a fixed tick count. Its serial exchanges wait at least
// kReplyFloor for a reply, so that CHECK's 100 ms hold on a loaded machine too.
class ReaderFixture : public ReaderOnComPort {
 protected:
  static constexpr std::chrono::milliseconds kReplyFloor{500};

  void SetUp() override {
    ReaderOnComPort::SetUp();
    usb_ = std::make_unique<FakeUsbDevices>(reader());
    library_ = std::make_unique<Library>(
        *usb_, [] { return kTick; }, kReplyFloor);
  }

  void TearDown() override {
    library_.reset();
    usb_.reset();
    ReaderOnComPort::TearDown();
  }

  Library& library() { return *library_; }
  FakeUsbDevices& usb() { return *usb_; }

 private:
  std::unique_ptr<FakeUsbDevices> usb_;
  std::unique_ptr<Library> library_;
};

}  // namespace dactyl::testing
