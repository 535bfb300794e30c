// A PostgreSQL server of a test's own: a fresh cluster in a temporary directory, reached only
// through a Unix socket in that directory (no TCP port, so tests running side by side never
// meet), stopped and removed at the end. initdb and the server refuse to run as root, so when
// the test runs as root they run as the unprivileged user "nobody"; otherwise as the test's own
// user.
//
// Roles: "postgres" is the superuser the harness works as. Members of kPasswordGroup must log in
// with a password (scram-sha-256); every other role is trusted on the socket.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pgsql::testing {

using Row = std::vector<std::optional<std::string>>;

class Server {
 public:
  // The role whose members log in with a password.
  static constexpr const char* kPasswordGroup = "password_users";

  // Creates the cluster and starts the server; throws std::runtime_error when either fails.
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  enum class StopMode { kFast, kImmediate };
  // kFast ends every session and shuts down cleanly; kImmediate kills the server the way a
  // crash would, so the next start recovers from the write-ahead log.
  void Stop(StopMode mode = StopMode::kFast);
  void Start();
  bool Running() const { return running_; }

  const std::filesystem::path& SocketDirectory() const { return directory_; }
  // The keyword connection string for `database` as `role`, without a password.
  std::string ConnectionString(const std::string& database, const std::string& role) const;

  // Creates a login role that is not a superuser and a database it owns, as a hotel's
  // administrator would for the gateways.
  void CreateDatabase(const std::string& database, const std::string& owner);
  // Applies a script with psql as `role`, stopping at the first error, the way the README tells
  // the operator to; psql's exit status, its output in *output.
  int ApplyScript(const std::filesystem::path& script, const std::string& database,
                  const std::string& role, std::string* output = nullptr) const;

  // Runs statements as the superuser; throws std::runtime_error with the server's message.
  void Execute(const std::string& database, const std::string& sql) const;
  // Every row of a query as the superuser, each value as the server's text (null stays empty).
  std::vector<Row> Rows(const std::string& database, const std::string& sql) const;
  // The value of a one-row, one-column query as a double (0 when null or absent).
  double Number(const std::string& database, const std::string& sql) const;

 private:
  int Run(const std::vector<std::string>& arguments, const std::filesystem::path& output,
          bool asServerUser) const;
  void PgCtl(const std::vector<std::string>& arguments) const;

  std::filesystem::path directory_;
  bool running_ = false;
};

// The test program's one server, made when a case first asks for it and removed when the
// program ends: its cases share the cost of making a cluster.
Server& ProgramServer();

// A database of a case's own, on the program's server (started again when a case before left it
// stopped), owned by a login role of its own that is not a superuser, as a hotel's operator
// makes it. Every call makes new ones.
struct OwnDatabase {
  std::string name;
  std::string owner;
};
OwnDatabase CreateOwnDatabase();

}  // namespace pgsql::testing
