/*
 * Checks the libpq layer in two parts. The connection string tests need no server: they pass text
 * to PrepareConnectionString and let libpq parse the result again, so they compare settings and
 * not spelling. The session tests connect to the program's shared test server, each with a
 * database of its own, and look at what StartSession sets and what ConnectionLost reports when a
 * session or the whole server ends.
 */
#include "platform/pgsql/pgsql.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>

#include "platform/pgsql/tests/test_server.h"

namespace pgsql {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// The settings a connection string holds, as libpq reads them back.
std::map<std::string, std::string> Settings(const std::string& conninfo) {
  std::map<std::string, std::string> settings;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  // Text that does not parse gives an empty map, which fails the caller's comparison.
  if (options == nullptr) return settings;
  for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
    // libpq lists every option it knows; a null value marks one the string leaves unset.
    if (option->val != nullptr) settings[option->keyword] = option->val;
  }
  PQconninfoFree(options);
  return settings;
}

class ConnectionStringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "pgsql-conninfo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A PGPASSFILE inherited from the environment would keep the passfile setting out of every
    // result.
    unsetenv("PGPASSFILE");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // ADD_FAILURE is used here and in Refused because the fatal assertions cannot stand in a
  // function that returns a value.
  std::map<std::string, std::string> Prepared(const std::string& text) {
    const auto prepared = PrepareConnectionString(text, dir_);
    if (const auto* refusal = std::get_if<Refusal>(&prepared)) {
      ADD_FAILURE() << text << " refused: " << refusal->reason;
      return {};
    }
    return Settings(std::get<std::string>(prepared));
  }
  std::string Refused(const std::string& text) {
    const auto prepared = PrepareConnectionString(text, dir_);
    if (!std::holds_alternative<Refusal>(prepared)) {
      ADD_FAILURE() << text << " was taken";
      return "";
    }
    return std::get<Refusal>(prepared).reason;
  }

  fs::path dir_;
};

TEST_F(ConnectionStringTest, KeepsTheSitesSettingsAndBoundsTheConnect) {
  const std::map<std::string, std::string> expected = {
      {"host", "db.hotel.lan"}, {"port", "5433"},         {"dbname", "hotel"},
      {"user", "desk"},         {"connect_timeout", "2"}, {"client_encoding", "UTF8"}};
  // Three spellings must give the same map. Comparing it whole also shows that nothing else was
  // added, such as a passfile when the directory holds no .pgpass.
  EXPECT_EQ(Prepared("host=db.hotel.lan port=5433 dbname=hotel user=desk"), expected);
  EXPECT_EQ(Prepared("  host = db.hotel.lan  port=5433\tdbname='hotel' user=desk "), expected);
  EXPECT_EQ(Prepared("postgresql://desk@db.hotel.lan:5433/hotel"), expected);

  // What the site sets itself stands.
  const auto own = Prepared("host=h connect_timeout=10 client_encoding=GBK");
  EXPECT_EQ(own.at("connect_timeout"), "10");
  EXPECT_EQ(own.at("client_encoding"), "GBK");
  // Values with blanks, quotes and backslashes come through as they were meant.
  EXPECT_EQ(Prepared(R"(host=h application_name='front desk \'B\' \\ 2')").at("application_name"),
            R"(front desk 'B' \ 2)");
}

TEST_F(ConnectionStringTest, RefusesWhatDoesNotParseNamingTheKeyword) {
  EXPECT_THAT(Refused("hots=db dbname=hotel"), HasSubstr("\"hots\""));
  EXPECT_THAT(Refused("host=db dbname"), HasSubstr("\"dbname\""));
  EXPECT_THAT(Refused("host='db"), HasSubstr("quoted string"));
  EXPECT_THAT(Refused("postgresql://db/hotel?hots=1"), HasSubstr("\"hots\""));
  // One line, however libpq words it.
  EXPECT_THAT(Refused("hots=db"), Not(HasSubstr("\n")));
}

TEST_F(ConnectionStringTest, RefusesSecretsWithoutRepeatingThem) {
  // An empty password is refused as well: libpq reports it as set to an empty string, not as
  // unset.
  for (const std::string text :
       {"host=db user=desk password=Sekr1t", "host=db password=", "postgresql://desk:Sekr1t@db/h",
        "host=db sslkey=/k sslpassword=Sekr1t"}) {
    SCOPED_TRACE(text);
    const std::string reason = Refused(text);
    EXPECT_THAT(reason, HasSubstr("password file"));
    EXPECT_THAT(reason, Not(HasSubstr("Sekr1t")));
  }
}

TEST_F(ConnectionStringTest, PasswordFileBesideTheProgramUnlessAnotherIsNamed) {
  // The order matters: first no file, then a file in the directory, then one named in the text,
  // which wins over it, and last the environment variable. With that set no passfile is added,
  // since libpq reads the variable itself.
  EXPECT_EQ(Prepared("host=db").count("passfile"), 0u);
  std::ofstream(dir_ / ".pgpass") << "*:*:*:desk:x\n";
  EXPECT_EQ(Prepared("host=db").at("passfile"), (dir_ / ".pgpass").string());
  EXPECT_EQ(Prepared("host=db passfile=/etc/hotel.pgpass").at("passfile"), "/etc/hotel.pgpass");
  setenv("PGPASSFILE", "/etc/hotel.pgpass", 1);
  EXPECT_EQ(Prepared("host=db").count("passfile"), 0u);
  unsetenv("PGPASSFILE");
}

TEST(OneLineTest, JoinsLibpqsIndentedLines) {
  EXPECT_EQ(OneLine("connection to server on socket \"/s/.s.PGSQL.5432\" failed: No such file\n"
                    "\tIs the server running locally?\n"),
            "connection to server on socket \"/s/.s.PGSQL.5432\" failed: No such file Is the "
            "server running locally?");
  // Blanks at the start and end vanish, and the run of \r, \n and space in the middle becomes one
  // space.
  EXPECT_EQ(OneLine("  a\r\n\n b  "), "a b");
  EXPECT_EQ(OneLine(""), "");
}

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionDeleter>;

class SessionTest : public ::testing::Test {
 protected:
  testing::Server& server() { return testing::ProgramServer(); }
  Connection Connect() {
    // Connects as the database's owner, a plain login role and not the superuser.
    Connection connection(
        PQconnectdb(server().ConnectionString(database_.name, database_.owner).c_str()));
    EXPECT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
    return connection;
  }
  static std::string Show(PGconn* connection, const std::string& setting) {
    PGresult* result = PQexec(connection, ("show " + setting).c_str());
    // An error result has no rows and gives an empty string. The value belongs to the result, so
    // it is copied before PQclear frees it.
    const std::string value = PQntuples(result) == 1 ? PQgetvalue(result, 0, 0) : "";
    PQclear(result);
    return value;
  }

  // GoogleTest builds a new fixture object for each test, so each gets a fresh database, and a
  // server that an earlier test left stopped is started again.
  const testing::OwnDatabase database_ = testing::CreateOwnDatabase();
};

TEST_F(SessionTest, EverySessionHasItsTimeOutAndDurableCommits) {
  // Whatever the database's own defaults say.
  server().Execute("postgres",
                   "alter database " + database_.name + " set synchronous_commit to off");
  // A database's defaults apply to sessions opened after the change, so this connection starts
  // with synchronous_commit off and the "on" below has to come from StartSession.
  const Connection connection = Connect();
  ASSERT_EQ(StartSession(connection.get()), "");
  EXPECT_EQ(Show(connection.get(), "statement_timeout"), "3s");
  EXPECT_EQ(Show(connection.get(), "synchronous_commit"), "on");
}

TEST_F(SessionTest, ServerNoticesStayOffStderr) {
  const Connection connection = Connect();
  ASSERT_EQ(StartSession(connection.get()), "");
  ::testing::internal::CaptureStderr();
  // Without a notice processor of our own, libpq would print this notice on stderr.
  PQclear(PQexec(connection.get(), "do $$ begin raise notice 'a notice'; end $$"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SessionTest, AnIdleConnectionKnowsWhenTheServerWentAway) {
  const Connection first = Connect();
  const Connection second = Connect();
  ASSERT_EQ(StartSession(first.get()), "");
  ASSERT_EQ(StartSession(second.get()), "");
  EXPECT_FALSE(ConnectionLost(first.get()));
  // Asked twice, because the look itself must not disturb a live connection.
  EXPECT_FALSE(ConnectionLost(first.get()));

  // One session ended by an administrator, then the whole server shut down: both say goodbye
  // with a notice before they close, which must not pass for life.
  server().Execute(
      "postgres", "select pg_terminate_backend(" + std::to_string(PQbackendPID(first.get())) + ")");
  bool lost = false;
  // pg_terminate_backend signals the session and does not wait for its end, so the test looks up
  // to 500 times, 10 ms apart, about 5 seconds in all.
  for (int wait = 0; wait < 500 && !lost; ++wait) {
    lost = ConnectionLost(first.get());
    if (!lost) usleep(10000);
  }
  EXPECT_TRUE(lost);
  server().Stop();
  // Stop returns once the server is down, so a single look must do here.
  EXPECT_TRUE(ConnectionLost(second.get()));
  server().Start();
  // A restarted server does not bring old connections back. On the next line the temporary
  // connection lives until the whole expression has been evaluated, so its pointer holds during
  // the call.
  EXPECT_TRUE(ConnectionLost(second.get()));
  EXPECT_FALSE(ConnectionLost(Connect().get()));
}

}  // namespace
}  // namespace pgsql
