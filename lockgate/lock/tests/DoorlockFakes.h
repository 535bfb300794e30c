// Fakes of the lock driver and the card record store for tests of their callers: each records
// what it was asked, in order, and answers as the test sets it up.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"

namespace lockgate::testing {

// Whether another thread could take the mutex now; the caller may hold it itself.
inline bool FreeForAnotherThread(std::mutex& mutex) {
  return std::async(std::launch::async,
                    [&mutex] {
                      const bool got = mutex.try_lock();
                      if (got) mutex.unlock();
                      return got;
                    })
      .get();
}

struct WriteCardCall {
  std::string RegisterId, BuildingCode, FloorCode, RoomCode, GuestName;
  datetime::DateTime StartTime = 0, EndTime = 0;
  bool IsCopy = false;
};

class FakeDoorlock : public TBaseDoorlock {
 public:
  bool WriteCard(const std::string& registerId, const std::string& buildingCode,
                 const std::string& floorCode, const std::string& roomCode,
                 const std::string& guestName, datetime::DateTime startTime,
                 datetime::DateTime endTime, bool isCopy, int64_t& cardNo) override {
    if (OnCall) OnCall();
    WriteCalls.push_back(
        {registerId, buildingCode, floorCode, roomCode, guestName, startTime, endTime, isCopy});
    if (CardNoToSet) cardNo = *CardNoToSet;
    return Succeeds;
  }
  bool ReadCard(int64_t& cardNo) override {
    if (OnCall) OnCall();
    ++ReadCalls;
    if (Succeeds && CardNoToSet) cardNo = *CardNoToSet;
    return Succeeds;
  }
  bool EraseCard() override {
    if (OnCall) OnCall();
    ++EraseCalls;
    return Succeeds;
  }
  bool OpenPort() override {
    if (OnCall) OnCall();
    ++OpenCalls;
    return State.Open;
  }
  TEncoderState EncoderState() const override { return State; }

  bool Succeeds = true;
  // What opening the encoder gives, and what the driver says of it.
  TEncoderState State;
  std::optional<int64_t> CardNoToSet;
  std::function<void()> OnCall;  // runs at the start of every card operation

  std::vector<WriteCardCall> WriteCalls;
  int ReadCalls = 0;
  int EraseCalls = 0;
  int OpenCalls = 0;
};

class FakeRecordManager : public TBaseDoorlockRecordManager {
 public:
  datetime::DateTime GetLastCheckInTime(const std::string& roomNo) override {
    Journal.push_back("Get " + roomNo);
    const auto found = Stamps.find(roomNo);
    return found == Stamps.end() ? 0 : found->second;
  }
  bool UpdateLastCheckInTime(const std::string& roomNo, datetime::DateTime time) override {
    Journal.push_back("Update " + roomNo);
    if (!Succeeds) return false;
    Stamps[roomNo] = time;
    return true;
  }
  bool InsertRoom(const std::string& roomNo, datetime::DateTime time) override {
    Journal.push_back("InsertRoom " + roomNo);
    if (AddedByAnotherDesk) {
      // The other desk's row got there first: this insert meets it and fails.
      Stamps[roomNo] = *AddedByAnotherDesk;
      return false;
    }
    if (!Succeeds) return false;
    Stamps[roomNo] = time;
    return true;
  }
  bool InsertIssueCardRecord(const TIssueCardRecord& record) override {
    Journal.push_back("InsertIssueCardRecord " + record.RoomNo);
    Records.push_back(record);
    return Succeeds;
  }

  bool Succeeds = true;
  // A stamp another desk gives the room between this desk's look-up and its insert.
  std::optional<datetime::DateTime> AddedByAnotherDesk;
  std::map<std::string, datetime::DateTime> Stamps;
  std::vector<std::string> Journal;
  std::vector<TIssueCardRecord> Records;
};

}  // namespace lockgate::testing
