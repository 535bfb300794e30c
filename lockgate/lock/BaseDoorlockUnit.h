// The lock driver as the rest of the gateway sees it: the only road to the card encoder. A lock
// maker's driver derives from TBaseDoorlock and replaces the operations it supports; the base
// class is a driver that supports nothing, so every card operation fails on it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/datetime.h"

namespace lockgate {

// The encoder as the driver last found it, for the window to show.
struct TEncoderState {
  std::string PortName;  // the port the driver opens, as the settings name it
  bool Open = false;
  // Why the last opening failed, in the driver's words; empty while open or never tried.
  std::string Failure;
};

class TBaseDoorlock {
 public:
  virtual ~TBaseDoorlock() = default;

  // Shows the driver's settings dialog modally.
  virtual void ShowOptions();
  // Opens the encoder with the current settings.
  virtual bool OpenPort();
  // Signals a successful card operation.
  virtual void Beep();
  virtual bool ClosePort();
  // Writes a guest card valid from startTime to endTime: a copy of the room's current card when
  // isCopy, a new one otherwise. Sets cardNo to the card's number when the driver gets one (a
  // driver may set it also on failure); the registration identifier and the building and floor
  // codes are there for drivers of locks that use them.
  virtual bool WriteCard(const std::string& registerId, const std::string& buildingCode,
                         const std::string& floorCode, const std::string& roomCode,
                         const std::string& guestName, datetime::DateTime startTime,
                         datetime::DateTime endTime, bool isCopy, int64_t& cardNo);
  // The number of the card on the encoder; cardNo is left alone on failure.
  virtual bool ReadCard(int64_t& cardNo);
  // Cancels whatever card lies on the encoder.
  virtual bool EraseCard();

  // Since the last OpenPort or ClosePort; a driver that cannot open an encoder is never open.
  virtual TEncoderState EncoderState() const;
};

}  // namespace lockgate
