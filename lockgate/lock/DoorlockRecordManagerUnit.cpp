#include "lockgate/lock/DoorlockRecordManagerUnit.h"

#include <soci/soci.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/lock/ClientDbUnit.h"
#include "platform/file/file.h"
#include "platform/pgsql/pgsql.h"

namespace lockgate {
namespace {

// How long operations fail at once with the last reason after a server could not be reached,
// instead of each waiting for the connect time-out again.
constexpr std::chrono::seconds kReopenPause{1};

constexpr std::string_view kSelectLastCheckInTime =
    "select LastCheckInTime from T_Room where RoomNo=:RoomNo";
constexpr std::string_view kUpdateLastCheckInTime =
    "update T_Room set LastCheckInTime=:LastCheckInTime where RoomNo=:RoomNo";
constexpr std::string_view kInsertRoom =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)";
// The room's first stamp, unless another desk has just given it one.
constexpr std::string_view kInsertRoomIfAbsent =
    "insert into T_Room(RoomNo, LastCheckInTime) Values(:RoomNo, :LastCheckInTime)"
    " on conflict (RoomNo) do nothing";
constexpr std::string_view kInsertIssueCardRecord =
    "insert into T_IssueCardRecord(RegisterId, CardNo, RoomNo, CardType, LastCheckInTime, "
    "CheckInTime, CheckOutTime, IsCopy, GuestName, OpratingTime)\n"
    " Values(:RegisterId, :CardNo, :RoomNo, :CardType, :LastCheckInTime, :CheckInTime, "
    ":CheckOutTime, :IsCopy, :GuestName, :OpratingTime)";

constexpr std::string_view kNewRoomLine = "新建房间";

constexpr std::string_view kFileRemoved =
    "database file removed while in use; no record is kept until it is put back: ";

// Each statement runs once on the statement object, which the next operation replaces: on a
// server that saves preparing it, and a deallocation, besides running it.
void Execute(soci::statement& query, std::string_view text) {
  query.prepare(std::string(text), soci::details::st_one_time_query);
  query.define_and_bind();
  query.execute(true);
}

}  // namespace

class TDoorlockRecordManager::TLink {
 public:
  virtual ~TLink() = default;
  // Opens the session; throws with the reason as the log shows it.
  virtual void Open(soci::session& session) = 0;
  // Whether an open session has gone since its last statement.
  virtual bool Lost(soci::session& session) = 0;
  // Whether a later operation tries again after a failed open.
  virtual bool Reopens() const = 0;
};

namespace {

// Client.db: a file that does not open at start stays unopened, as the records' own file beside
// the program has no one to bring it back meanwhile. SQLite goes on writing into a file that has
// been deleted, where nobody will ever read the records: each statement first checks that the
// name still stands for the file that was opened. A file deleted while open fails every
// operation with a line saying so until one is put back under its name, which is then opened.
class ClientDbLink final : public TDoorlockRecordManager::TLink {
 public:
  explicit ClientDbLink(std::filesystem::path path) : path_(std::move(path)) {}

  void Open(soci::session& session) override {
    platform::file::FileIdentity now;
    if (opened_ && platform::file::IdentityOf(path_, now) == std::errc::no_such_file_or_directory) {
      throw std::runtime_error(std::string(kFileRemoved) + path_.string());
    }
    OpenClientDb(session, path_, TClientDbAccess::kReadWrite);
    if (const std::error_code error = platform::file::IdentityOf(path_, now)) {
      throw std::runtime_error(error.message() + ": " + path_.string());
    }
    opened_ = now;
  }
  bool Lost(soci::session&) override {
    platform::file::FileIdentity now;
    return platform::file::IdentityOf(path_, now) || now != *opened_;
  }
  bool Reopens() const override { return opened_.has_value(); }

 private:
  const std::filesystem::path path_;
  // The file as it was opened last.
  std::optional<platform::file::FileIdentity> opened_;
};

// A PostgreSQL server, reached again whenever it was lost.
class ServerLink final : public TDoorlockRecordManager::TLink {
 public:
  ServerLink(const std::string& connectionString, const std::filesystem::path& passwordDirectory)
      : server_(connectionString, passwordDirectory) {}

  void Open(soci::session& session) override { server_.Open(session, TClientDbAccess::kReadWrite); }
  bool Lost(soci::session& session) override { return TRecordStoreServer::Lost(session); }
  bool Reopens() const override { return true; }

 private:
  const TRecordStoreServer server_;
};

}  // namespace

TDoorlockRecordManager::TDoorlockRecordManager(std::unique_ptr<TLink> link, TLogFile& logFile)
    : link_(std::move(link)), logFile_(logFile) {
  if (!OpenSession()) logFile_.Write(openError_);
}

TDoorlockRecordManager::TDoorlockRecordManager(std::filesystem::path databasePath,
                                               TLogFile& logFile)
    : TDoorlockRecordManager(std::make_unique<ClientDbLink>(std::move(databasePath)), logFile) {}

TDoorlockRecordManager::TDoorlockRecordManager(const std::string& connectionString,
                                               const std::filesystem::path& passwordDirectory,
                                               TLogFile& logFile)
    : TDoorlockRecordManager(std::make_unique<ServerLink>(connectionString, passwordDirectory),
                             logFile) {}

TDoorlockRecordManager::~TDoorlockRecordManager() = default;

std::unique_ptr<TDoorlockRecordManager> TDoorlockRecordManager::Open(
    const std::string& recordStore, const std::filesystem::path& directory, TLogFile& logFile) {
  if (recordStore.empty())
    return std::make_unique<TDoorlockRecordManager>(PathBeside(directory), logFile);
  return std::make_unique<TDoorlockRecordManager>(recordStore, directory, logFile);
}

std::filesystem::path TDoorlockRecordManager::PathBeside(const std::filesystem::path& directory) {
  return ClientDbBeside(directory);
}

bool TDoorlockRecordManager::Connected() const { return query_ != nullptr; }

bool TDoorlockRecordManager::OpenSession() {
  query_.reset();
  session_ = std::make_unique<soci::session>();
  try {
    link_->Open(*session_);
    query_ = std::make_unique<soci::statement>(*session_);
    return true;
  } catch (const std::exception& error) {
    openError_ = error.what();
    nextOpen_ = std::chrono::steady_clock::now() + kReopenPause;
    return false;
  }
}

void TDoorlockRecordManager::Reconnect() {
  if (query_ && !link_->Lost(*session_)) return;
  const bool mayOpen =
      link_->Reopens() && (query_ || std::chrono::steady_clock::now() >= nextOpen_);
  if (!mayOpen || !OpenSession()) throw std::runtime_error(openError_);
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

// Another desk may add the room between this update and the insert that follows it. The insert
// then adds nothing, and the update runs again, on the row the other desk added: under the
// database's default isolation (read committed) every statement sees each row committed before
// it began, and an insert that meets a row still being added waits for its fate. So neither
// desk's stamp is lost, neither desk fails, and no transaction has to be retried.
bool TDoorlockRecordManager::UpdateLastCheckInTime(const std::string& roomNo,
                                                   datetime::DateTime time) {
  std::lock_guard lock(mutex_);
  constexpr int kRounds = 2;
  for (int round = 0; round < kRounds; ++round) {
    long long affected = 0;
    const bool updated = Run([&](soci::statement& query) {
      query.exchange(soci::use(time, "LastCheckInTime"));
      query.exchange(soci::use(roomNo, "RoomNo"));
      Execute(query, kUpdateLastCheckInTime);
      affected = query.get_affected_rows();
    });
    if (!updated) return false;
    if (affected > 0) break;
    bool added = false;
    if (!AddRoomLocked(kInsertRoomIfAbsent, roomNo, time, added) || added) break;
  }
  return true;
}

bool TDoorlockRecordManager::InsertRoom(const std::string& roomNo, datetime::DateTime time) {
  std::lock_guard lock(mutex_);
  bool added = false;
  return AddRoomLocked(kInsertRoom, roomNo, time, added);
}

bool TDoorlockRecordManager::AddRoomLocked(std::string_view statement, const std::string& roomNo,
                                           datetime::DateTime time, bool& added) {
  return Run([&](soci::statement& query) {
    query.exchange(soci::use(roomNo, "RoomNo"));
    query.exchange(soci::use(time, "LastCheckInTime"));
    Execute(query, statement);
    added = query.get_affected_rows() > 0;
    if (added) logFile_.Write(std::string(kNewRoomLine) + roomNo);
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
    Reconnect();
    CloseQuery();
    work(Query());
    CloseQuery();
    return true;
  } catch (const soci::soci_error& error) {
    // The database's message without the statement and values SOCI appends to it.
    CloseQuery();
    logFile_.Write(pgsql::OneLine(error.get_error_message()));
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
