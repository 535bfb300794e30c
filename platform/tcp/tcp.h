// A thread-per-connection TCP listener and a blocking client, both over blocking sockets.
// Requests are framed by a terminator byte with a length limit; a connection thread calls its
// handler again and again for as long as its connection stays open.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tcp {

// Every failure of this layer; what() is a text fit for a log.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The connection ended (either side) before the terminator arrived.
class ConnectionClosed : public Error {
 public:
  using Error::Error;
};

// More bytes than the limit arrived before the terminator.
class LineTooLong : public Error {
 public:
  using Error::Error;
};

// A client read waited longer than its read time-out, or a write could not hand its bytes over
// within the write time limit.
class Timeout : public Error {
 public:
  using Error::Error;
};

// One connection as a handler sees it. Only the thread that owns the connection reads and writes;
// Disconnect may come from any thread.
class Connection {
 public:
  virtual ~Connection() = default;

  // The bytes before the first terminator; the terminator is consumed and bytes after it stay
  // buffered for the next call. Throws LineTooLong when more than max_length bytes precede the
  // terminator, ConnectionClosed when the stream ends first, Timeout or Error otherwise.
  virtual std::string ReadUntil(char terminator, std::size_t max_length) = 0;

  // Sends all the bytes within the write time limit. Throws Timeout when the peer takes them too
  // slowly, ConnectionClosed or Error otherwise; after a failed write the connection is cut,
  // since the peer may have had part of the bytes.
  virtual void Write(std::string_view bytes) = 0;

  // Ends the connection both ways; later reads and writes fail. Buffered bytes are dropped.
  virtual void Disconnect() = 0;

  // False once the connection was disconnected here or a read saw its end.
  virtual bool Connected() const = 0;

  // True when the connection was cut here or the peer has closed or reset it, as far as can be
  // told now without reading: bytes the peer sent before it left stay for ReadUntil. A peer that
  // only shut its sending side counts as gone too, since TCP cannot tell the two apart.
  virtual bool PeerGone() const = 0;
};

// Opens a connection to host:port. A zero read_timeout lets reads wait without limit; writes
// wait without limit. Throws Error when the connection cannot be made.
std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port,
                                    std::chrono::milliseconds read_timeout = {});

struct ServerOptions {
  uint16_t port = 0;  // 0 asks the system for a free port (see Server::LocalPort)
  int backlog = 15;
  // How long Stop waits for connection threads, and how often it looks.
  std::chrono::milliseconds stop_wait{5000};
  std::chrono::milliseconds stop_poll{250};
  // How long a write may wait for a peer that takes nothing; zero waits without limit.
  std::chrono::milliseconds write_timeout{5000};
};

// Listens on every local IPv4 address. Each accepted connection gets its own thread, which calls
// the handler while the connection stays open; an exception escaping the handler disconnects
// that connection only. An error never ends the listener.
class Server {
 public:
  using Handler = std::function<void(Connection&)>;

  Server(ServerOptions options, Handler handler);
  // Stops, then waits for any connection thread still busy, so that nothing the handler uses is
  // destroyed under it.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting; throws Error (naming the port and the reason) when it cannot.
  void Start();

  // Stops accepting, cuts every connection and waits for the connection threads within the stop
  // wait. True when all of them ended; false when some are still busy (they end on their own when
  // their handler returns, and the destructor waits for them). Safe to call more than once.
  bool Stop();

  bool Active() const;
  uint16_t LocalPort() const;
  // Connection threads alive now.
  std::size_t ConnectionCount() const;

 private:
  struct State;
  ServerOptions options_;
  std::unique_ptr<State> state_;
};

}  // namespace tcp
