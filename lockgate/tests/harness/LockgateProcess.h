// Runs the gateway as a user would: installed in a scratch tree of its own, laid out as the
// install rules lay it out (bin/ with the program, its Install.ini, its Option.ini and a Client.db
// made from the shipped schema; lib/ with the project's shared libraries), offscreen, as a child
// process. Tests talk to it over TCP and read its log back. The port comes from the system
// (Option.ini asks for port 0 unless a test writes its own) and is found through /proc, so
// parallel tests never collide and no test probes the port with a connection of its own. The
// encoder's COM ports resolve inside the tree (COMPORT_DIR), so no test ever opens a real serial
// port; a test that runs the encoder simulator links its pty there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tcp/tcp.h"

namespace lockgate::testing {

// Long enough for a loaded two-core CI machine; every wait of the harness is bounded by it.
inline constexpr std::chrono::seconds kProcessPatience{30};

// Polls until done() holds; false when it did not within the patience.
bool Eventually(const std::function<bool()>& done);

struct InstallLayout {
  // Written to bin/Option.ini; no file at all when empty.
  std::optional<std::string> optionIni = "[SysOption]\r\nDoorlockPortNo=0\r\n";
  // Client.db made from the shipped schema, as installing makes it.
  bool clientDb = true;
  // More files for the tree, by their path inside it ("bin/Client.db", "lib/libX.so").
  std::map<std::filesystem::path, std::filesystem::path> files;
  // Added to the gateway's environment.
  std::map<std::string, std::string> environment;
  // The gateway's command line after its name.
  std::vector<std::string> arguments;
  // Started as on a machine without a display: no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM
  // (otherwise QT_QPA_PLATFORM=offscreen).
  bool withoutDisplay = false;

  static InstallLayout WithOptionIni(std::optional<std::string> text) {
    InstallLayout layout;
    layout.optionIni = std::move(text);
    return layout;
  }
};

class LockgateProcess {
 public:
  explicit LockgateProcess(InstallLayout layout = {});
  // Kills the gateway if it still runs and removes the tree.
  ~LockgateProcess();
  LockgateProcess(const LockgateProcess&) = delete;
  LockgateProcess& operator=(const LockgateProcess&) = delete;

  void Start();
  // Waits until the gateway listens and returns its port; nullopt when it exited or never
  // listened within the patience.
  std::optional<uint16_t> WaitForListener();
  // Sends the signal and waits for the exit; the exit status, or nullopt when the gateway had
  // to be killed (it did not end within the patience) or was not killed by a normal exit.
  std::optional<int> Stop(int signalNumber);
  bool Running();

  pid_t Pid() const { return pid_; }
  uint16_t Port() const { return port_; }
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Bin() const { return root_ / "bin"; }
  // Where COM ports resolve unless the layout sets COMPORT_DIR: empty, so every port is absent.
  std::filesystem::path Ports() const { return root_ / "ports"; }
  // What the gateway printed (Qt warnings and the like), for failure messages.
  std::string Output() const;

  // The ports the gateway listens on now.
  std::vector<uint16_t> ListeningPorts() const;
  // Connections waiting in the listen backlog, not yet accepted.
  std::size_t PendingConnections() const;
  // The gateway's own threads: the main thread, the listener's and one per open connection.
  // Threads of Qt's pool, which come and go by themselves, are not counted.
  std::size_t GatewayThreadCount() const;
  std::size_t DescriptorCount() const;

  // The daily log files in bin/, oldest first. A run keeps its start day's file, so a single
  // run writes one.
  std::vector<std::filesystem::path> LogFiles() const;
  // The log's messages without stamps, a message's continuation lines kept with it.
  std::vector<std::string> LogMessages() const;
  // Waits until some log message contains the text.
  bool WaitForLog(const std::string& text) const;

  std::unique_ptr<tcp::Connection> Connect(
      std::chrono::milliseconds readTimeout = kProcessPatience);
  // Sends the bytes followed by 0x00 on a fresh connection; the answer without its 0x00, or
  // nullopt when the gateway closed the connection without one.
  std::optional<std::string> Ask(const std::string& request);

 private:
  struct Listener {
    uint16_t port;
    std::size_t backlog;
  };
  std::vector<Listener> Listeners() const;

  std::filesystem::path root_;
  InstallLayout layout_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  uint16_t port_ = 0;
};

// The gateway's answer text for the given result, as it goes on the wire without its 0x00.
std::string DoorResponse(const std::string& code, const std::string& message, int64_t cardNo);

}  // namespace lockgate::testing
