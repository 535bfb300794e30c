/*
 * Installs the gateway into a scratch directory, forks and execs it there, and observes it from
 * outside through /proc, its log files and TCP. The constructor lays out the tree, Start launches
 * the child, and WaitForListener stores the port that Connect and Ask use, so it has to succeed
 * before them. The child's pid is the shared state: Running reaps an ended child, records its exit
 * status and resets the pid to -1, and Stop, WaitForListener and the destructor rely on that.
 */
#include "lockgate/tests/harness/LockgateProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "lockgate/base/tests/LogReading.h"

namespace lockgate::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPollInterval = 20ms;
// The state column of /proc/net/tcp for a listening socket, compared as text.
constexpr const char* kListenState = "0A";

// A file that cannot be opened reads as an empty string, which lets the pollers read files that do
// not exist yet or have just vanished. Binary mode keeps the bytes as they are.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

fs::path MakeScratchRoot() {
  // mkdtemp overwrites the X characters in place, so the pattern holds the real path afterwards.
  std::string pattern = (fs::temp_directory_path() / "lockgate-run-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a scratch dir");
  return pattern;
}

// The build tree's shared libraries, linked into lib/ as an installation would hold them.
void LinkProjectLibraries(const fs::path& lib) {
  const fs::path built = LOCKGATE_BUILD_LIB_DIR;
  if (!fs::is_directory(built)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(built)) {
    // A versioned name such as libX.so.1 has the extension .1, so it needs the second test.
    if (entry.path().extension() == ".so" ||
        entry.path().string().find(".so.") != std::string::npos) {
      fs::create_symlink(entry.path(), lib / entry.path().filename());
    }
  }
}

void CreateClientDb(const fs::path& database) {
  sqlite3* db = nullptr;
  const bool made =
      sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
          SQLITE_OK &&
      sqlite3_exec(db, Slurp(LOCKGATE_CLIENT_SCHEMA).c_str(), nullptr, nullptr, nullptr) ==
          SQLITE_OK;
  // Closed on failure too: SQLite usually hands back a handle even when opening fails, and closing
  // a null one does nothing.
  sqlite3_close(db);
  if (!made) throw std::runtime_error("cannot create " + database.string());
}

std::set<std::string> SocketInodes(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    // A descriptor may close between the listing and this read. That entry is skipped, and the
    // increment resets ec, so the walk goes on.
    const std::string target = fs::read_symlink(it->path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) {
      // Drops the 8 characters of "socket:[" and the closing bracket: "socket:[12345]" has 14
      // characters, so 5 are taken, giving "12345".
      inodes.insert(target.substr(8, target.size() - 9));
    }
  }
  return inodes;
}

// Gives 0 for a directory that cannot be opened, as when the process is gone.
std::size_t CountEntries(const fs::path& dir) {
  std::error_code ec;
  std::size_t count = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace

// The condition is tested before the clock, so it runs at least once and one that already holds
// returns without sleeping. The steady clock keeps the deadline unaffected by changes to the
// system time.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

LockgateProcess::LockgateProcess(InstallLayout layout)
    : root_(MakeScratchRoot()), layout_(std::move(layout)) {
  fs::create_directories(Bin());
  fs::create_directories(root_ / "lib");
  // A copy, not a link: the gateway finds Option.ini and writes its log beside its own path.
  fs::copy_file(LOCKGATE_PROGRAM, Bin() / "lockgate");
  const fs::path installSettings = fs::path(LOCKGATE_PROGRAM).parent_path() / "Install.ini";
  if (fs::exists(installSettings)) fs::copy_file(installSettings, Bin() / "Install.ini");
  if (layout_.clientDb) CreateClientDb(Bin() / "Client.db");
  LinkProjectLibraries(root_ / "lib");
  fs::create_directories(Ports());
  // try_emplace leaves a COMPORT_DIR set by the test untouched.
  layout_.environment.try_emplace("COMPORT_DIR", Ports().string());
  if (layout_.optionIni)
    std::ofstream(Bin() / "Option.ini", std::ios::binary) << *layout_.optionIni;
  // Copied after the generated files, so a layout that brings its own bin/Client.db replaces the
  // one made from the schema.
  for (const auto& [inside, source] : layout_.files) {
    fs::create_directories((root_ / inside).parent_path());
    fs::copy_file(source, root_ / inside, fs::copy_options::overwrite_existing);
  }
}

LockgateProcess::~LockgateProcess() {
  // Running comes first because it reaps a child that has already ended; the signal then goes only
  // to a process that is still ours.
  if (pid_ > 0 && Running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void LockgateProcess::Start() {
  // Everything the child needs is prepared before the fork: after it, only exec may follow.
  const std::string program = (Bin() / "lockgate").string();
  const std::string output = (root_ / "output.txt").string();
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const std::string name = entry.substr(0, entry.find('='));
    const bool display =
        name == "QT_QPA_PLATFORM" ||
        (layout_.withoutDisplay && (name == "DISPLAY" || name == "WAYLAND_DISPLAY"));
    // Inherited variables that the layout sets are left out here and added below with the layout's
    // value, so the child does not see the inherited one.
    if (!display && !layout_.environment.count(name)) environment.push_back(entry);
  }
  if (!layout_.withoutDisplay) environment.push_back("QT_QPA_PLATFORM=offscreen");
  for (const auto& [name, value] : layout_.environment) environment.push_back(name + "=" + value);
  // envp and argv point into the strings held by environment, program and layout_.arguments, so
  // none of these may change between here and the exec.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (std::string& argument : layout_.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // The test's own descriptors (its clients' sockets above all) must not live on in the
    // gateway: a client that closes its end would otherwise never be seen to leave.
    close_range(3, ~0U, 0);
    // Anywhere but bin/: the gateway must find its files beside itself, not in its working dir.
    if (chdir("/") != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    // Reached only when the exec failed. _exit skips the exit handlers and stdio buffers copied
    // from the test process, and 127 shows up as the exit status.
    _exit(127);
  }
}

// Not a pure query: waitpid yields an ended child's status only once, so it is saved in
// exitStatus_ here for Stop to return later. Death by a signal is stored as nullopt. With WNOHANG
// the call returns at once while the child still runs.
bool LockgateProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t ended = waitpid(pid_, &status, WNOHANG);
  if (ended == pid_) {
    exitStatus_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    pid_ = -1;
    return false;
  }
  return true;
}

std::optional<uint16_t> LockgateProcess::WaitForListener() {
  std::vector<uint16_t> ports;
  const bool listening = Eventually([&] {
    ports = ListeningPorts();
    // An exit also ends the wait, so a gateway that fails at startup is reported without using up
    // the whole patience; the empty port list then tells the two outcomes apart.
    return !ports.empty() || !Running();
  });
  if (!listening || ports.empty()) return std::nullopt;
  port_ = ports.front();
  return port_;
}

std::optional<int> LockgateProcess::Stop(int signalNumber) {
  // A gateway that ended earlier gets no signal, and its recorded status is returned.
  if (!Running()) return exitStatus_;
  kill(pid_, signalNumber);
  if (Eventually([this] { return !Running(); })) return exitStatus_;
  kill(pid_, SIGKILL);
  // Blocks until the killed child is reaped, so no zombie remains and the pid can be forgotten.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return std::nullopt;
}

std::string LockgateProcess::Output() const { return Slurp(root_ / "output.txt"); }

std::vector<uint16_t> LockgateProcess::ListeningPorts() const {
  std::vector<uint16_t> ports;
  for (const Listener& listener : Listeners()) ports.push_back(listener.port);
  return ports;
}

std::size_t LockgateProcess::PendingConnections() const {
  std::size_t pending = 0;
  for (const Listener& listener : Listeners()) pending += listener.backlog;
  return pending;
}

// The process's listening TCP sockets, from its own view of /proc/net/tcp: a listening socket's
// receive queue is the number of connections waiting to be accepted.
std::vector<LockgateProcess::Listener> LockgateProcess::Listeners() const {
  std::vector<Listener> listeners;
  if (pid_ <= 0) return listeners;
  const std::set<std::string> ours = SocketInodes(pid_);
  // This table covers the whole network namespace, other processes' sockets included, hence the
  // match against our own inodes.
  std::istringstream table(Slurp("/proc/" + std::to_string(pid_) + "/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (state != kListenState || !ours.count(inode)) continue;
    // Both numbers are hexadecimal text after a colon: local "0100007F:1F90" gives port 8080, and
    // queues "00000000:00000003" gives a backlog of 3.
    listeners.push_back(
        {static_cast<uint16_t>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16)),
         std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)});
  }
  return listeners;
}

std::size_t LockgateProcess::GatewayThreadCount() const {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid_) + "/task", ec), end;
       !ec && it != end; it.increment(ec)) {
    // Threads the gateway starts keep the program's name; Qt names its own.
    std::string name = Slurp(it->path() / "comm");
    // The kernel ends comm with a newline, which would defeat the comparison.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == "lockgate") ++count;
  }
  return count;
}

std::size_t LockgateProcess::DescriptorCount() const {
  return CountEntries("/proc/" + std::to_string(pid_) + "/fd");
}

std::vector<fs::path> LockgateProcess::LogFiles() const { return LogFilesIn(Bin()); }

std::vector<std::string> LockgateProcess::LogMessages() const { return LogMessagesIn(Bin()); }

bool LockgateProcess::WaitForLog(const std::string& text) const {
  // Each poll rereads the whole log, so a message written before the call counts as well.
  return Eventually([&] {
    const std::vector<std::string> messages = LogMessages();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& m) { return m.find(text) != std::string::npos; });
  });
}

std::unique_ptr<tcp::Connection> LockgateProcess::Connect(std::chrono::milliseconds readTimeout) {
  return tcp::Connect("127.0.0.1", port_, readTimeout);
}

std::optional<std::string> LockgateProcess::Ask(const std::string& request) {
  auto connection = Connect();
  connection->Write(request + '\0');
  try {
    return connection->ReadUntil('\0', 1 << 20);
  } catch (const tcp::ConnectionClosed&) {
    return std::nullopt;
  }
}

// The message is inserted as given, without escaping, and RequestID is always empty.
std::string DoorResponse(const std::string& code, const std::string& message, int64_t cardNo) {
  return "<DoorResponse><RequestID></RequestID><ResultCode>" + code +
         "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" +
         std::to_string(cardNo) + "</CardNo></DoorResponse>";
}

}  // namespace lockgate::testing
