// A simulator's control socket: a Unix stream socket on which a technician (or the simulator's
// --send) gives the commands standard input takes, one line each, each answered with one line.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simcli {

class ControlSocket {
 public:
  // Listens at path. A socket file left by a simulator that is gone is replaced; a path where a
  // live simulator answers, or a file that is not a socket, is refused (nullptr, *error set).
  static std::unique_ptr<ControlSocket> Listen(const std::filesystem::path& path,
                                               std::string* error);
  // Closes every connection and removes the socket file, unless another took its place.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The descriptors to wait on for input: the listening socket and each connection.
  std::vector<int> Descriptors() const;
  // Takes what is ready on fd (a new connection, a connection's bytes or its end) and returns the
  // complete lines that arrived; answer each with Answer on the same fd.
  std::vector<std::string> Take(int fd);
  void Answer(int fd, const std::string& line);

 private:
  ControlSocket(std::filesystem::path path, int listener, dev_t device, ino_t inode);
  void Drop(int fd);

  struct Connection {
    int fd;
    std::string pending;
  };

  std::filesystem::path path_;
  int listener_;
  dev_t device_;
  ino_t inode_;
  std::vector<Connection> connections_;
};

// Sends one command line to the simulator listening at path and returns its answer line;
// nullopt with *error set when none can be had.
std::optional<std::string> SendCommand(const std::filesystem::path& path, const std::string& line,
                                       std::string* error);

}  // namespace simcli
