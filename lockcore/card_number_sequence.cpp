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

class CardNumberSequence final : public CardNumberSource {
 public:
  explicit CardNumberSequence(std::string connection) : connectionString_(std::move(connection)) {}

  std::optional<uint32_t> Take() override {
    const bool fresh = !connection_ || pgsql::ConnectionLost(connection_.get());
    if (fresh && !Connect()) return std::nullopt;
    if (const auto number = Next()) return number;
    // A connection that was fine a moment ago may have been cut under the statement (the server
    // restarted); a new one gets the one more try. Whatever number the cut statement took is
    // lost to the sequence, so nothing can be handed out twice.
    if (fresh || PQstatus(connection_.get()) == CONNECTION_OK || !Connect()) return std::nullopt;
    return Next();
  }

 private:
  bool Connect() {
    connection_.reset(PQconnectdb(connectionString_.c_str()));
    if (PQstatus(connection_.get()) == CONNECTION_OK &&
        pgsql::StartSession(connection_.get()).empty()) {
      return true;
    }
    connection_.reset();
    return false;
  }

  std::optional<uint32_t> Next() {
    PGresult* result = PQexec(connection_.get(), kNextNumber.c_str());
    std::optional<uint32_t> number;
    if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
      const char* text = PQgetvalue(result, 0, 0);
      int64_t value = 0;
      const auto [end, error] = std::from_chars(text, text + std::strlen(text), value);
      if (error == std::errc() && *end == '\0' && value >= 1 && value <= kLastCardNumber) {
        number = static_cast<uint32_t>(value);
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
};

}  // namespace

std::unique_ptr<CardNumberSource> OpenCardNumberSequence(const std::string& store,
                                                         const std::filesystem::path& directory) {
  auto connection = pgsql::PrepareConnectionString(store, directory);
  if (std::holds_alternative<pgsql::Refusal>(connection)) return nullptr;
  return std::make_unique<CardNumberSequence>(std::move(std::get<std::string>(connection)));
}

}  // namespace lockcore
