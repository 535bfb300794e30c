/*
 * Runs a private PostgreSQL server for tests inside a scratch directory that holds its data, its
 * logs and the Unix socket through which it is reached. The constructor creates the cluster with
 * initdb, writes its configuration and starts it; the destructor stops it and deletes the
 * directory. SQL goes through a new superuser connection per call, while PostgreSQL's own programs
 * go through Run, whose output file supplies the text for errors. ProgramServer shares one server
 * across the program, and CreateOwnDatabase gives each caller a database and an owner on it. Under
 * root the server's programs run as another user, because PostgreSQL refuses to run as root.
 */
#include "platform/pgsql/tests/test_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace pgsql::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuperuser = "postgres";
constexpr const char* kUnprivilegedUser = "nobody";

// Small and quick: a few sessions, no waiting for the disk (the machine itself never crashes
// under a test; a crash of the server is a kill, after which the operating system still holds
// everything written).
constexpr const char* kServerSettings =
    "listen_addresses = ''\n"
    "max_connections = 30\n"
    "shared_buffers = 16MB\n"
    "fsync = off\n"
    "full_page_writes = off\n";

// The first matching line decides, so the one for members of password_users must stand above the
// line that trusts everyone.
constexpr const char* kClientAuthentication =
    "local all +password_users scram-sha-256\n"
    "local all all trust\n";

struct ConnectionDeleter {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Doubles the quote inside the text, as SQL names and the server's configuration file expect: a"b
// becomes "a""b".
std::string Quoted(const std::string& text, char quote) {
  std::string quoted(1, quote);
  for (char c : text) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  return quoted + quote;
}

// Gives an empty string when the file cannot be opened, so an error message can be built even if a
// program left no log.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Account {
  uid_t uid;
  gid_t gid;
};

// Who runs initdb and the server: ourselves, or "nobody" when we are root.
std::optional<Account> ServerAccount() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* entry = getpwnam(kUnprivilegedUser);
  if (entry == nullptr) throw std::runtime_error("no user nobody to run the server as");
  // getpwnam returns a pointer to storage that a later call may overwrite, so the ids are copied
  // out.
  return Account{entry->pw_uid, entry->pw_gid};
}

Result Query(const fs::path& socketDirectory, const std::string& database, const std::string& sql) {
  const std::string conninfo = "host=" + Quoted(socketDirectory.string(), '\'') +
                               " user=" + kSuperuser + " dbname=" + Quoted(database, '\'');
  const std::unique_ptr<PGconn, ConnectionDeleter> connection(PQconnectdb(conninfo.c_str()));
  if (PQstatus(connection.get()) != CONNECTION_OK) {
    throw std::runtime_error(PQerrorMessage(connection.get()));
  }
  // With several statements in one string, PQexec returns the result of the last one it ran. The
  // result stays valid after the connection closes on return.
  Result result(PQexec(connection.get(), sql.c_str()));
  const ExecStatusType status = PQresultStatus(result.get());
  // A command without rows and a query with rows report success differently, and both are fine
  // here.
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(sql + ": " + PQerrorMessage(connection.get()));
  }
  return result;
}

}  // namespace

Server::Server() {
  std::string pattern = (fs::temp_directory_path() / "pgsql-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch dir");
  directory_ = pattern;
  if (const auto account = ServerAccount()) {
    // mkdtemp makes the directory for its owner alone, so the server's account could not create
    // its data in a directory that belongs to root.
    if (chown(directory_.c_str(), account->uid, account->gid) != 0) {
      throw std::runtime_error("cannot hand " + directory_.string() + " to nobody");
    }
  }
  const fs::path data = directory_ / "data";
  if (Run({PG_BIN_DIR "/initdb", "-D", data.string(), "-U", kSuperuser, "--auth=trust", "-E",
           "UTF8", "--locale=C.UTF-8", "--no-sync"},
          directory_ / "initdb.out", true) != 0) {
    throw std::runtime_error("initdb failed: " + Slurp(directory_ / "initdb.out"));
  }
  // Appended, because the last value of a setting in postgresql.conf wins. The access rules below
  // replace their file instead, since there the first match wins and the lines initdb wrote would
  // come before ours.
  std::ofstream(data / "postgresql.conf", std::ios::app)
      << kServerSettings << "unix_socket_directories = " << Quoted(directory_.string(), '\'')
      << "\n";
  std::ofstream(data / "pg_hba.conf", std::ios::trunc) << kClientAuthentication;
  Start();
  // Needs the server running, so it comes after Start.
  Execute("postgres", std::string("create role ") + kPasswordGroup + " nologin");
}

Server::~Server() {
  try {
    // An immediate stop skips the orderly shutdown, which is no loss as the data is deleted next.
    // An exception must not leave a destructor, or the program would end.
    if (running_) Stop(StopMode::kImmediate);
  } catch (const std::exception&) {
    // The directory goes all the same; a server left behind finds its socket gone.
  }
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

void Server::Stop(StopMode mode) {
  // PgCtl throws on failure, so running_ changes only after the server has really stopped; Start
  // keeps the same order.
  PgCtl({"-m", mode == StopMode::kFast ? "fast" : "immediate", "stop"});
  running_ = false;
}

void Server::Start() {
  PgCtl({"-l", (directory_ / "server.log").string(), "start"});
  running_ = true;
}

std::string Server::ConnectionString(const std::string& database, const std::string& role) const {
  return "host=" + directory_.string() + " dbname=" + database + " user=" + role;
}

void Server::CreateDatabase(const std::string& database, const std::string& owner) {
  // The role comes first, because the database names it as its owner.
  Execute("postgres", "create role " + Quoted(owner, '"') + " login");
  Execute("postgres", "create database " + Quoted(database, '"') + " owner " + Quoted(owner, '"'));
}

int Server::ApplyScript(const fs::path& script, const std::string& database,
                        const std::string& role, std::string* output) const {
  const fs::path out = directory_ / "psql.out";
  // Runs as the current user, who can read the script. -X ignores a personal psqlrc, and
  // ON_ERROR_STOP makes psql end with a non-zero status at the first error. That status is
  // returned, not thrown, so a caller can also expect a script to fail.
  const int status = Run({PG_BIN_DIR "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                          directory_.string(), "-U", role, "-d", database, "-f", script.string()},
                         out, false);
  if (output != nullptr) *output = Slurp(out);
  return status;
}

void Server::Execute(const std::string& database, const std::string& sql) const {
  Query(directory_, database, sql);
}

std::vector<Row> Server::Rows(const std::string& database, const std::string& sql) const {
  const Result result = Query(directory_, database, sql);
  std::vector<Row> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    Row row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // PQgetvalue gives an empty string for null, so PQgetisnull has to tell the two apart.
      row.push_back(PQgetisnull(result.get(), r, c)
                        ? std::nullopt
                        : std::optional<std::string>(PQgetvalue(result.get(), r, c)));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

double Server::Number(const std::string& database, const std::string& sql) const {
  const auto rows = Rows(database, sql);
  // No row and a null both count as 0; text that does not start with a number makes std::stod
  // throw.
  return rows.empty() || rows[0].empty() || !rows[0][0] ? 0 : std::stod(*rows[0][0]);
}

void Server::PgCtl(const std::vector<std::string>& arguments) const {
  // -w waits up to 60 seconds for the start or stop to finish, so callers can connect, or rely on
  // the server being gone, once this returns.
  std::vector<std::string> command = {
      PG_BIN_DIR "/pg_ctl", "-D", (directory_ / "data").string(), "-w", "-t", "60"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  if (Run(command, directory_ / "pg_ctl.out", true) != 0) {
    // The action must be the last argument, as the message takes it from there.
    throw std::runtime_error("pg_ctl " + arguments.back() + " failed: " +
                             Slurp(directory_ / "pg_ctl.out") + Slurp(directory_ / "server.log"));
  }
}

// Runs a program to its end with its output in a file; as the server's account when asked.
int Server::Run(const std::vector<std::string>& arguments, const fs::path& output,
                bool asServerUser) const {
  const std::optional<Account> serverAccount = asServerUser ? ServerAccount() : std::nullopt;
  const bool switchUser = serverAccount.has_value();
  const Account account = serverAccount.value_or(Account{getuid(), getgid()});
  // Opened before the fork, with the caller's rights. O_CLOEXEC closes this descriptor in the new
  // program, while the copies dup2 makes stay open as its stdout and stderr.
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot create " + output.string());
  if (switchUser && fchown(out, account.uid, account.gid) != 0) {
    close(out);
    throw std::runtime_error("cannot hand " + output.string() + " to nobody");
  }
  // execv wants writable char pointers, so the words are copied and must outlive argv. Building
  // the list before the fork keeps allocation out of the child.
  std::vector<std::string> words = arguments;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // Groups go first and the user last, since after setuid the process no longer has the right to
    // change its groups.
    if (switchUser &&
        (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
      _exit(126);
    }
    // The server's account may have no access to the directory the tests were started from.
    if (chdir("/") != 0) _exit(126);
    execv(argv[0], argv.data());
    // Reached only when execv fails, for it does not return otherwise; it searches no PATH, so the
    // first word must be a full path.
    _exit(127);
  }
  close(out);
  if (child < 0) throw std::runtime_error("fork failed");
  int status = 0;
  // A signal can interrupt the wait before the child has ended, and then it is simply repeated.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal gives -1, which no exit status from 0 to 255 can be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Server& ProgramServer() {
  // Built on first use, so a run that needs no database starts no server, and destroyed at program
  // exit, which stops it.
  static Server server;
  return server;
}

OwnDatabase CreateOwnDatabase() {
  static int databases = 0;
  Server& server = ProgramServer();
  // A test may have stopped the shared server and ended before starting it again.
  if (!server.Running()) server.Start();
  OwnDatabase database;
  // The counter keeps names apart within the program: the first call gives hotel1, owned by
  // hotel1_desk.
  database.name = "hotel" + std::to_string(++databases);
  database.owner = database.name + "_desk";
  server.CreateDatabase(database.name, database.owner);
  return database;
}

}  // namespace pgsql::testing
