// An encoder simulator reachable from the library on all three transports: serial port COM3
// (its pseudo-terminal linked under a private COMPORT_DIR), the ProxUsb device (the same
// pseudo-terminal through PROXUSB_DEVICE) and HID port 255 (the scripted HID backend).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/hid/fake_hid.h"
#include "sim/encoder/encoder_on_pty.h"
#include "sim/encoder/fake_hid_encoder.h"
#include "tessera/library.h"
#include "tessera/transport/ports.h"

namespace tessera::testing {

inline constexpr int32_t kSerialPort = 3;
inline constexpr int32_t kHidPort = 255;
inline constexpr int32_t kProxUsbPort = 0;
inline constexpr mifare::Uid kUid = {0xC1, 0x7E, 0x5A, 0x7D};

class EncoderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessera-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("COMPORT_DIR", dir_.c_str(), 1);
    std::string error;
    sim_ = encodersim::EncoderOnPty::Start(&error);
    ASSERT_TRUE(sim_) << error;
    ASSERT_TRUE(sim_->host().Link(dir_ / ("COM" + std::to_string(kSerialPort)), &error)) << error;
    setenv("PROXUSB_DEVICE", sim_->path().c_str(), 1);
    hid_device_ = encodersim::AddFakeHidEncoder(hid_backend_, sim_->link());
    library_ = std::make_unique<Library>(MakePortOpener(hid_backend_));
    encoder().PlaceCard(mifare::ClassicCard::Blank(mifare::CardSize::k1K, kUid));
  }

  void TearDown() override {
    library_.reset();
    sim_.reset();
    std::filesystem::remove_all(dir_);
  }

  Library& library() { return *library_; }
  encodersim::Encoder& encoder() { return sim_->encoder(); }
  encodersim::EncoderLink& link() { return sim_->link(); }
  hid::FakeDeviceState& hid_device() { return *hid_device_; }
  const std::filesystem::path& dir() const { return dir_; }

  // The command code of every request the encoder got, in order.
  std::vector<uint8_t> Commands() const {
    std::vector<uint8_t> codes;
    for (const auto& request : sim_->encoder().requests()) codes.push_back(request.at(2));
    return codes;
  }

  mifare::ClassicCard Card() const { return *sim_->encoder().Card(); }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<encodersim::EncoderOnPty> sim_;
  hid::FakeBackend hid_backend_;
  std::shared_ptr<hid::FakeDeviceState> hid_device_;
  std::unique_ptr<Library> library_;
};

}  // namespace tessera::testing
