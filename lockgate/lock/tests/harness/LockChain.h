// The whole chain as a front desk runs it, for process tests: lockgate with libLockCore and
// libtessera, the encoder simulator as COM1 on a pseudo-terminal (steered through its standard
// input), requests over TCP, and the card image, the gateway's log and its Client.db read back.
// The requests and the reading of cards are LockChainTestSupport.h's.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lockgate/lock/tests/LockChainTestSupport.h"
#include "lockgate/lock/tests/harness/EncoderSimProcess.h"
#include "lockgate/tests/harness/LockgateProcess.h"
#include "sim/lockcards/lock_cards.h"

namespace lockgate::testing {

class LockChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "lockchain-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    std::ofstream(scratch_ / "LockCore.ini")
        << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\nSector=" << kSector << "\r\n";
  }
  void TearDown() override {
    gateway_.reset();
    encoder_.reset();
    std::filesystem::remove_all(scratch_);
  }

  void StartEncoder(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.end(), {"--hotel", kHotelCode});
    encoder_ = std::make_unique<EncoderSimProcess>(scratch_, 1, arguments);
    ASSERT_TRUE(encoder_->Ready()) << encoder_->Output();
  }

  // Starts the gateway with PortName COM1 and these DoorlockOption lines besides.
  void StartGateway(const std::string& doorlockOptions, bool withClientDb = true) {
    InstallLayout layout;
    layout.optionIni = "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=COM1\r\n" +
                       doorlockOptions;
    layout.files["bin/LockCore.ini"] = scratch_ / "LockCore.ini";
    layout.clientDb = withClientDb;
    layout.environment["COMPORT_DIR"] = scratch_.string();
    gateway_ = std::make_unique<LockgateProcess>(layout);
    gateway_->Start();
    ASSERT_TRUE(gateway_->WaitForListener()) << gateway_->Output();
  }

  LockgateProcess& gateway() { return *gateway_; }
  std::filesystem::path ClientDb() const { return gateway_->Bin() / "Client.db"; }
  lockcards::PlainRecord Record() {
    const auto card = encoder_->Card();
    EXPECT_TRUE(card);
    return card ? lockcards::ReadLockRecord(*card, kSector) : lockcards::PlainRecord{};
  }

  std::filesystem::path scratch_;
  std::unique_ptr<EncoderSimProcess> encoder_;
  std::unique_ptr<LockgateProcess> gateway_;
};

}  // namespace lockgate::testing
