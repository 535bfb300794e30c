#include "lockgate/lock/GuestCardIssueUnit.h"

#include <utility>

#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"

namespace lockgate {
namespace {

constexpr int32_t kGuestCardType = 1;

}  // namespace

TGuestCardIssuer::TGuestCardIssuer(const TSysOption& sysOption, TBaseDoorlock* doorlock,
                                   TBaseDoorlockRecordManager* recordManager, Clock now)
    : sysOption_(sysOption),
      doorlock_(doorlock),
      recordManager_(recordManager),
      now_(std::move(now)) {}

TGuestCardIssue TGuestCardIssuer::Issue(const TGuestCardRequest& request) const {
  TGuestCardIssue issue;
  issue.StartTime = ChooseStartTime(request);
  issue.Written = doorlock_ != nullptr &&
                  doorlock_->WriteCard(request.RegisterId, request.BuildingCode, request.FloorCode,
                                       request.RoomCode, request.GuestName, issue.StartTime,
                                       request.CheckOutTime, request.IsCopy, issue.CardNo);
  if (issue.Written && sysOption_.UseNativeDoorlockDb && !request.IsCopy) {
    issue.StampKept = recordManager_ != nullptr &&
                      recordManager_->UpdateLastCheckInTime(request.RoomNo(), issue.StartTime);
  }
  if (sysOption_.SaveDoorlockRecord) Record(request, issue);
  return issue;
}

// A new card starts now, less the delay, and becomes the room's stamp; a copy starts where the
// room's last new card started, so that both open the door for the same stay.
datetime::DateTime TGuestCardIssuer::ChooseStartTime(const TGuestCardRequest& request) const {
  if (!sysOption_.UseNativeDoorlockDb) return request.CheckInTime;
  const datetime::DateTime fresh = datetime::ShiftMinutes(now_(), -sysOption_.DelayMinutes);
  if (!request.IsCopy) return fresh;
  const std::string roomNo = request.RoomNo();
  const datetime::DateTime stored =
      recordManager_ != nullptr ? recordManager_->GetLastCheckInTime(roomNo) : 0;
  if (stored != 0) return stored;
  if (recordManager_ == nullptr || recordManager_->InsertRoom(roomNo, fresh)) return fresh;
  // Another desk sharing the store may have added the room a moment ago, for a copy of its own:
  // then its stamp is the one every copy must carry, or the locks would take one copy for a
  // later stay than the other.
  const datetime::DateTime added = recordManager_->GetLastCheckInTime(roomNo);
  return added != 0 ? added : fresh;
}

void TGuestCardIssuer::Record(const TGuestCardRequest& request,
                              const TGuestCardIssue& issue) const {
  if (recordManager_ == nullptr) return;
  recordManager_->InsertIssueCardRecord({.RegisterId = request.RegisterId,
                                         .CardNo = std::to_string(issue.CardNo),
                                         .RoomNo = request.RoomNo(),
                                         .CardType = kGuestCardType,
                                         .LastCheckInTime = issue.StartTime,
                                         .CheckInTime = request.CheckInTime,
                                         .CheckOutTime = request.CheckOutTime,
                                         .IsCopy = request.IsCopy,
                                         .GuestName = request.GuestName,
                                         .OpratingTime = now_()});
}

}  // namespace lockgate
