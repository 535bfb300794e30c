/*
 * Default bodies for a driver that overrides nothing: the bool operations report failure and the
 * others do nothing, so a caller can use any operation without asking first whether the driver has
 * it.
 */
#include "lockgate/lock/BaseDoorlockUnit.h"

namespace lockgate {

void TBaseDoorlock::ShowOptions() {}

bool TBaseDoorlock::OpenPort() { return false; }

void TBaseDoorlock::Beep() {}

bool TBaseDoorlock::ClosePort() { return false; }

bool TBaseDoorlock::WriteCard(const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, datetime::DateTime,
                              datetime::DateTime, bool, int64_t&) {
  return false;
}

bool TBaseDoorlock::ReadCard(int64_t&) { return false; }

bool TBaseDoorlock::EraseCard() { return false; }

TEncoderState TBaseDoorlock::EncoderState() const { return {}; }

}  // namespace lockgate
