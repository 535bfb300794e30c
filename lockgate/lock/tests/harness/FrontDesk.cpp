/*
 * Builds a desk in dependency order: scratch directory, LockCore.ini, simulator, then gateway. The
 * simulator's link and the gateway's COMPORT_DIR name the same directory, which is how COM1 joins
 * the two. ready_ is set last, once the gateway listens.
 */
#include "lockgate/lock/tests/harness/FrontDesk.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "lockgate/lock/tests/LockChainTestSupport.h"

namespace lockgate::testing {

namespace fs = std::filesystem;

FrontDesk::FrontDesk(const FrontDeskSetup& setup) {
  std::string pattern = (fs::temp_directory_path() / "front-desk-XXXXXX").string();
  // mkdtemp replaces the X's in the string's own buffer, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch dir");
  directory_ = pattern;
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // gateway's layout refers to it.
  std::ofstream(directory_ / "LockCore.ini")
      << "[LockCore]\r\nHotelCode=" << kHotelCode << "\r\nSector=" << kSector << "\r\n"
      << setup.lockCoreOptions;
  std::vector<std::string> arguments = setup.encoderArguments;
  arguments.insert(arguments.end(), {"--hotel", kHotelCode});
  encoder_ = std::make_unique<EncoderSimProcess>(directory_, 1, arguments);
  // gateway_ stays null here, so gateway() may be used only after a check that the encoder came
  // up.
  if (!encoder_->Ready()) return;

  InstallLayout layout;
  layout.optionIni = "[SysOption]\r\nDoorlockPortNo=0\r\n[DoorlockOption]\r\nPortName=COM1\r\n" +
                     setup.doorlockOptions;
  layout.files["bin/LockCore.ini"] = directory_ / "LockCore.ini";
  layout.clientDb = setup.clientDb;
  layout.environment["COMPORT_DIR"] = directory_.string();
  gateway_ = std::make_unique<LockgateProcess>(layout);
  gateway_->Start();
  ready_ = gateway_->WaitForListener().has_value();
}

FrontDesk::~FrontDesk() {
  gateway_.reset();
  encoder_.reset();
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

std::string FrontDesk::Problem() const {
  // Asked first because gateway_ is null when the encoder failed.
  if (!encoder_->Ready()) return "encoder-sim did not start: " + encoder_->Output();
  return ready_ ? "" : "lockgate did not start: " + gateway_->Output();
}

lockcards::PlainRecord FrontDesk::Card() {
  const auto card = encoder_->Card();
  return card ? lockcards::ReadLockRecord(*card, kSector) : lockcards::PlainRecord{};
}

}  // namespace lockgate::testing
