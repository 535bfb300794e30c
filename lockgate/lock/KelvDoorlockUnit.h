// The lock driver over LockCore, the encoder library linked into lockgate. It passes LockCore
// the fixed values the library expects, reads only the low 16 bits of its results (as a signed
// number, 0 for success), and logs each outcome, followed by LockCore's own message when it has
// one (why it failed, what it put right); a failure never escapes as an error.
//
// An encoder that did not open (absent, silent or misconfigured at start, or closed from the
// lock test dialog) is opened again before each card operation, with the same log lines as at
// start, so the service heals once the encoder is back; the operation goes ahead either way and
// LockCore's code decides its outcome.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "lockgate/lock/BaseDoorlockUnit.h"

namespace lockgate {

class TLogFile;
class TOption;

class TKelvDoorlock : public TBaseDoorlock {
 public:
  // All three must outlive the driver. The settings are read at each call, so a saved change
  // counts from the next call on; the settings dialog changes them under requestLock, which
  // every card request holds.
  TKelvDoorlock(TOption& option, TLogFile& logFile, std::mutex& requestLock);

  // The lock settings dialog, modal and without an owner.
  void ShowOptions() override;
  // LockCore's Init with PortName's port code and Server; a failure is logged with its reason.
  bool OpenPort() override;
  // The encoder beeps by itself; nothing to do.
  void Beep() override;
  // LockCore's EndSession; always true.
  bool ClosePort() override;
  // NewKey, or DupKey for a copy, with the room code, the guest name and the period; the
  // registration identifier and the building and floor codes are not used by these locks.
  bool WriteCard(const std::string& registerId, const std::string& buildingCode,
                 const std::string& floorCode, const std::string& roomCode,
                 const std::string& guestName, datetime::DateTime startTime,
                 datetime::DateTime endTime, bool isCopy, int64_t& cardNo) override;
  bool ReadCard(int64_t& cardNo) override;
  // Reads the card on the encoder and cancels it by the number it carries.
  bool EraseCard() override;
  // A failed opening names LockCore's reason and its result code.
  TEncoderState EncoderState() const override;

  // The 24-digit validity period LockCore takes: start and end as YYYYMMDDhhmm.
  static std::string PeriodText(datetime::DateTime startTime, datetime::DateTime endTime);

 private:
  bool TryWriteCard(const std::string& roomCode, const std::string& guestName,
                    datetime::DateTime startTime, datetime::DateTime endTime, bool isCopy,
                    int64_t& cardNo);
  bool TryReadCard(int64_t& cardNo);
  bool TryEraseCard();
  // Logs the text of an error that ended an operation; the operation then reports failure.
  bool Caught(const std::exception& error);
  void SetEncoderState(TEncoderState state);
  void OpenIfClosed();
  // The low 16 bits of a card call's result; a session that is gone counts as closed.
  int16_t Outcome(int32_t result);
  void WriteLockCoreMessage();

  TOption& option_;
  TLogFile& logFile_;
  std::mutex& requestLock_;
  // Written by whoever opens or closes the encoder, read by the window's thread.
  mutable std::mutex stateMutex_;
  TEncoderState state_;
};

}  // namespace lockgate
