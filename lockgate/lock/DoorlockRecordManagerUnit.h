// The card record store on the SQLite file Client.db beside the executable, through SOCI.
//
// The file and its tables come from the installation (Client.sql); the store never creates
// either. When the file cannot be opened the store stays in place, unconnected, and every
// operation fails on its own: it logs why and returns false (0 for GetLastCheckInTime).
//
// The four operations run one at a time on one statement object, whatever thread calls them.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "lockgate/lock/BaseDoorlockRecordManagerUnit.h"

namespace soci {
class session;
class statement;
}  // namespace soci

namespace lockgate {

class TLogFile;

class TDoorlockRecordManager final : public TBaseDoorlockRecordManager {
 public:
  // Opens the database at databasePath; a failure is written to logFile, which must outlive
  // the store.
  TDoorlockRecordManager(std::filesystem::path databasePath, TLogFile& logFile);
  ~TDoorlockRecordManager() override;
  TDoorlockRecordManager(const TDoorlockRecordManager&) = delete;
  TDoorlockRecordManager& operator=(const TDoorlockRecordManager&) = delete;

  // directory/Client.db, the store's file in an installation.
  static std::filesystem::path PathBeside(const std::filesystem::path& directory);

  const std::filesystem::path& DatabasePath() const { return databasePath_; }
  bool Connected() const;

  datetime::DateTime GetLastCheckInTime(const std::string& roomNo) override;
  // A room without a row is inserted; that counts as success whatever the insert gives.
  bool UpdateLastCheckInTime(const std::string& roomNo, datetime::DateTime time) override;
  bool InsertRoom(const std::string& roomNo, datetime::DateTime time) override;
  bool InsertIssueCardRecord(const TIssueCardRecord& record) override;

 private:
  void Open();
  // Runs one statement under the store's lock: work binds and runs it on the statement
  // object; any error is logged as its message and turns into false.
  template <typename Work>
  bool Run(Work&& work);
  void CloseQuery();
  soci::statement& Query();
  bool InsertRoomLocked(const std::string& roomNo, datetime::DateTime time);

  const std::filesystem::path databasePath_;
  TLogFile& logFile_;
  std::mutex mutex_;
  std::unique_ptr<soci::session> session_;
  std::unique_ptr<soci::statement> query_;  // exists only while connected
  std::string openError_;
};

}  // namespace lockgate
