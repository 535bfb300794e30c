#include "lockcore/card_number_sequence.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <utility>
#include <variant>

#include "platform/pgsql/pgsql.h"

namespace lockcore {
namespace {

const std::string kNextNumber = std::string("select nextval('") + kCardNumberSequence + "')";
// The setting that names the server; its value never reaches a message.
constexpr const char* kStoreKey = "CardNumberStore";

class CardNumberSequence final : public CardNumberSource {
 public:
  explicit CardNumberSequence(std::string connection) : connectionString_(std::move(connection)) {}

  std::optional<uint32_t> Take() override {
    error_.clear();
    const std::optional<uint32_t> number = TakeOnce();
    note_ = number ? "" : std::string(kStoreKey) + ": 取不到卡号：" + error_;
    return number;
  }

  std::string Note() const override { return note_; }

 private:
  std::optional<uint32_t> TakeOnce() {
    const bool fresh = !connection_ || pgsql::ConnectionLost(connection_.get());
    if (fresh && !Connect()) return std::nullopt;
    if (const auto number = Next()) return number;
    // A connection that was fine a moment ago may have been cut under the statement (the server
    // restarted); a new one gets the one more try. Whatever number the cut statement took is
    // lost to the sequence, so nothing can be handed out twice.
    if (fresh || PQstatus(connection_.get()) == CONNECTION_OK || !Connect()) return std::nullopt;
    return Next();
  }

  bool Connect() {
    connection_.reset(PQconnectdb(connectionString_.c_str()));
    if (PQstatus(connection_.get()) == CONNECTION_OK) {
      error_ = pgsql::StartSession(connection_.get());
      if (error_.empty()) return true;
    } else {
      error_ = pgsql::OneLine(PQerrorMessage(connection_.get()));
    }
    connection_.reset();
    return false;
  }

  std::optional<uint32_t> Next() {
    PGresult* result = PQexec(connection_.get(), kNextNumber.c_str());
    std::optional<uint32_t> number;
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      error_ = pgsql::OneLine(PQresultErrorMessage(result));
    } else if (PQntuples(result) == 1) {
      const char* text = PQgetvalue(result, 0, 0);
      int64_t value = 0;
      const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
      if (error == std::errc() && *end == '\0' && value >= 1 && value <= kLastCardNumber) {
        number = static_cast<uint32_t>(value);
      } else {
        error_ = std::string("卡号已用完：") + kCardNumberSequence + " = " + text;
      }
    }
    PQclear(result);
    return number;
  }

  struct ConnectionDeleter {
    void operator()(PGconn* connection) const { PQfinish(connection); }
  };

  const std::string connectionString_;
  std::unique_ptr<PGconn, ConnectionDeleter> connection_;
  std::string error_;  // why the last step failed, for the note
  std::string note_;
};

}  // namespace

std::unique_ptr<CardNumberSource> OpenCardNumberSequence(const std::string& store,
                                                         const std::filesystem::path& directory) {
  auto connection = pgsql::PrepareConnectionString(store, directory);
  if (std::holds_alternative<pgsql::Refusal>(connection)) return nullptr;
  return std::make_unique<CardNumberSequence>(std::move(std::get<std::string>(connection)));
}

}  // namespace lockcore
