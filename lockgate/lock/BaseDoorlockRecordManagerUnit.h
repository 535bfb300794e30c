// The card record store as the request handler and the lock test dialog see it: each room's
// last check-in stamp and one record per card issue attempt. Operations never throw; a failure
// is logged by the store and reported by the result.
#pragma once

#include <cstdint>
#include <string>

#include "platform/datetime/datetime.h"

namespace lockgate {

// One row of the issue records, fields in the order the store binds them.
struct TIssueCardRecord {
  std::string RegisterId;
  std::string CardNo;  // decimal text of the driver's card number
  std::string RoomNo;
  int32_t CardType = 1;
  datetime::DateTime LastCheckInTime = 0;  // the card start time written into the card
  datetime::DateTime CheckInTime = 0;
  datetime::DateTime CheckOutTime = 0;
  bool IsCopy = false;
  std::string GuestName;
  datetime::DateTime OpratingTime = 0;
};

class TBaseDoorlockRecordManager {
 public:
  virtual ~TBaseDoorlockRecordManager() = default;

  // The room's stamp; 0 when the room has none or the look-up failed.
  virtual datetime::DateTime GetLastCheckInTime(const std::string& roomNo) = 0;
  // Sets the room's stamp, adding the room when it has no row yet; false on error.
  virtual bool UpdateLastCheckInTime(const std::string& roomNo, datetime::DateTime time) = 0;
  virtual bool InsertRoom(const std::string& roomNo, datetime::DateTime time) = 0;
  virtual bool InsertIssueCardRecord(const TIssueCardRecord& record) = 0;
};

}  // namespace lockgate
