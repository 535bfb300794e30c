#include "lockgate/lock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "lockgate/base/LogFileUnit.h"

namespace lockgate {
namespace {

constexpr std::string_view kDatabaseFileName = "Client.db";
// Seconds a statement waits for another connection to let go of the file (a technician's
// query, a backup) before it fails.
constexpr int kBusyTimeoutSeconds = 5;

constexpr std::string_view kSelectLastCheckInTime =
    "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
constexpr std::string_view kUpdateLastCheckInTime =
    "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
constexpr std::string_view kInsertRoom =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
constexpr std::string_view kInsertIssueCardRecord =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";

constexpr std::string_view kNewRoomLine = "新建房间";

// SQLite opens a URI file name with mode=rw read-write and never creates it, unlike a plain
// file name. Every byte that could end the path or start the query is escaped, and so is the
// blank, which would end the value in SOCI's connect string.
std::string NoCreateUri(const std::filesystem::path& path) {
  std::string uri = "file:";
  for (unsigned char c : std::filesystem::absolute(path).string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri + "?mode=rw";
}

void Execute(soci::statement& query, std::string_view text) {
  query.prepare(std::string(text));
  query.define_and_bind();
  query.execute(true);
}

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::filesystem::path databasePath,
                                               TLogFile& logFile)
    : databasePath_(std::move(databasePath)),
      logFile_(logFile),
      session_(std::make_unique<soci::session>()) {
  Open();
}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

std::filesystem::path TDoorlockRecordManager::PathBeside(const std::filesystem::path& directory) {
  return directory / kDatabaseFileName;
}

bool TDoorlockRecordManager::Connected() const { return query_ != nullptr; }

void TDoorlockRecordManager::Open() {
  try {
    session_->open(soci::sqlite3, "db=" + NoCreateUri(databasePath_) +
                                      " timeout=" + std::to_string(kBusyTimeoutSeconds));
    query_ = std::make_unique<soci::statement>(*session_);
  } catch (const std::exception& error) {
    openError_ = std::string(error.what()) + ": " + databasePath_.string();
    logFile_.Write(openError_);
  }
}

datetime::DateTime TDoorlockRecordManager::GetLastCheckInTime(const std::string& roomNo) {
  std::lock_guard lock(mutex_);
  datetime::DateTime found = 0;
  Run([&](soci::statement& query) {
    double value = 0;
    soci::indicator indicator = soci::i_null;
    query.exchange(soci::use(roomNo, "RoomNo"));
    query.exchange(soci::into(value, indicator));
    Execute(query, kSelectLastCheckInTime);
    if (query.got_data() && indicator == soci::i_ok) found = value;
  });
  return found;
}

bool TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& roomNo,
                                                   datetime::DateTime time) {
  std::lock_guard lock(mutex_);
  long long affected = 0;
  const bool updated = Run([&](soci::statement& query) {
    query.exchange(soci::use(time, "LastCheckInTime"));
    query.exchange(soci::use(roomNo, "RoomNo"));
    Execute(query, kUpdateLastCheckInTime);
    affected = query.get_affected_rows();
  });
  if (!updated) return false;
  if (affected == 0) InsertRoomLocked(roomNo, time);
  return true;
}

bool TDoorlockRecordManager::InsertRoom(const std::string& roomNo, datetime::DateTime time) {
  std::lock_guard lock(mutex_);
  return InsertRoomLocked(roomNo, time);
}

bool TDoorlockRecordManager::InsertRoomLocked(const std::string& roomNo, datetime::DateTime time) {
  return Run([&](soci::statement& query) {
    query.exchange(soci::use(roomNo, "RoomNo"));
    query.exchange(soci::use(time, "LastCheckInTime"));
    Execute(query, kInsertRoom);
    logFile_.Write(std::string(kNewRoomLine) + roomNo);
  });
}

bool TDoorlockRecordManager::InsertIssueCardRecord(const TIssueCardRecord& record) {
  std::lock_guard lock(mutex_);
  const int isCopy = record.IsCopy ? 1 : 0;
  return Run([&](soci::statement& query) {
    query.exchange(soci::use(record.RegisterId, "RegisterId"));
    query.exchange(soci::use(record.CardNo, "CardNo"));
    query.exchange(soci::use(record.RoomNo, "RoomNo"));
    query.exchange(soci::use(record.CardType, "CardType"));
    query.exchange(soci::use(record.LastCheckInTime, "LastCheckInTime"));
    query.exchange(soci::use(record.CheckInTime, "CheckInTime"));
    query.exchange(soci::use(record.CheckOutTime, "CheckOutTime"));
    query.exchange(soci::use(isCopy, "IsCopy"));
    query.exchange(soci::use(record.GuestName, "GuestName"));
    query.exchange(soci::use(record.OpratingTime, "OpratingTime"));
    Execute(query, kInsertIssueCardRecord);
  });
}

template <typename Work>
bool TDoorlockRecordManager::Run(Work&& work) {
  try {
    CloseQuery();
    work(Query());
    CloseQuery();
    return true;
  } catch (const soci::soci_error& error) {
    // The database's message without the statement and values SOCI appends to it.
    CloseQuery();
    logFile_.Write(error.get_error_message());
    return false;
  } catch (const std::exception& error) {
    CloseQuery();
    logFile_.Write(error.what());
    return false;
  }
}

soci::statement& TDoorlockRecordManager::Query() {
  if (!query_) throw std::runtime_error(openError_);
  return *query_;
}

// Ends the last statement and drops its text and bindings. SOCI's SQLite statement keeps the
// parameter slots of the text it ran first, so the object takes a fresh one from the session
// for the next text; that also finishes any read still open on the file, which would otherwise
// hold off other connections' writes until the next operation.
void TDoorlockRecordManager::CloseQuery() {
  if (!query_) return;
  try {
    *query_ = soci::statement(*session_);
  } catch (const std::exception&) {
    // The session is connected whenever the statement exists; nothing can fail here.
  }
}

}  // namespace lockgate
