// Issuing a guest card, the one sequence behind both an IssueCard request and the lock test
// dialog's write button: choose the card's start time (from the room's stamp in the record store
// when the store keeps stamps), write the card, keep the room's new stamp, record the attempt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/datetime/datetime.h"

namespace lockgate {

class TBaseDoorlock;
class TBaseDoorlockRecordManager;
class TSysOption;

struct TGuestCardRequest {
  std::string RegisterId;
  std::string BuildingCode;
  std::string FloorCode;
  std::string RoomCode;
  std::string GuestName;
  // As the caller wants them on the card and in the record: a request has already shifted them
  // by its delays, the test dialog takes them as typed.
  datetime::DateTime CheckInTime = 0;
  datetime::DateTime CheckOutTime = 0;
  bool IsCopy = false;

  // The record store's key.
  std::string RoomNo() const { return BuildingCode + FloorCode + RoomCode; }
};

struct TGuestCardIssue {
  // The driver wrote the card.
  bool Written = false;
  // False only when a new card was written and the room's new stamp could not be stored: the
  // copies of this card would then start at a wrong time.
  bool StampKept = true;
  // As the driver left it; 0 when it set nothing.
  int64_t CardNo = 0;
  datetime::DateTime StartTime = 0;
};

// What the sequence works with. The driver and the store may be absent: without a driver no
// card is written, without a store every store operation counts as failed.
class TGuestCardIssuer {
 public:
  using Clock = std::function<datetime::DateTime()>;

  TGuestCardIssuer(const TSysOption& sysOption, TBaseDoorlock* doorlock,
                   TBaseDoorlockRecordManager* recordManager, Clock now = datetime::Now);

  TGuestCardIssue Issue(const TGuestCardRequest& request) const;

 private:
  datetime::DateTime ChooseStartTime(const TGuestCardRequest& request) const;
  void Record(const TGuestCardRequest& request, const TGuestCardIssue& issue) const;

  const TSysOption& sysOption_;
  TBaseDoorlock* doorlock_;
  TBaseDoorlockRecordManager* recordManager_;
  Clock now_;
};

}  // namespace lockgate
