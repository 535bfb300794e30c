#include "platform/tcp/tcp.h"

#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace tcp {
namespace {

constexpr std::size_t kReadChunk = 16384;
// A listener that cannot accept (no descriptors left, say) waits this long before it tries
// again, so that it neither spins nor gives up.
constexpr std::chrono::milliseconds kAcceptRetryPause{50};

bool EndsTheStream(const asio::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
         ec == asio::error::shut_down || ec == asio::error::not_connected ||
         ec == asio::error::bad_descriptor;
}

// Milliseconds left until the deadline for poll: -1 (no limit) without one, never below 0.
int PollMilliseconds(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      *deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

class SocketConnection final : public Connection {
 public:
  SocketConnection(asio::ip::tcp::socket socket, std::chrono::milliseconds read_timeout,
                   std::chrono::milliseconds write_timeout)
      : socket_(std::move(socket)),
        fd_(socket_.native_handle()),
        read_timeout_(read_timeout),
        write_timeout_(write_timeout) {}

  ~SocketConnection() override {
    asio::error_code ignored;
    socket_.close(ignored);
  }

  std::string ReadUntil(char terminator, std::size_t max_length) override {
    if (!open_) throw ConnectionClosed("connection closed");
    std::size_t searched = 0;
    for (;;) {
      const std::size_t at = buffer_.find(terminator, searched);
      if (at != std::string::npos) {
        if (at > max_length) RefuseOverlongLine(max_length);
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      if (buffer_.size() > max_length) RefuseOverlongLine(max_length);
      searched = buffer_.size();
      ReceiveMore();
    }
  }

  // Never blocks past the time limit: a peer that stops reading fills its window and then only
  // its own connection waits, and not for ever.
  void Write(std::string_view bytes) override {
    if (!open_) throw ConnectionClosed("connection closed");
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (write_timeout_.count() > 0) deadline = std::chrono::steady_clock::now() + write_timeout_;
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitWritable(deadline);
      } else if (errno != EINTR) {
        FailWrite<Error>("write failed: " + std::string(std::strerror(errno)));
      }
    }
  }

  void Disconnect() override {
    open_ = false;
    // shutdown, not close: the descriptor stays ours until the owning thread is done with it,
    // so a cut from another thread can never hit a reused descriptor.
    ::shutdown(fd_, SHUT_RDWR);
  }

  bool Connected() const override { return open_; }

  bool PeerGone() const override {
    if (!open_) return true;
    pollfd watched{fd_, POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

 private:
  template <typename Failure>
  [[noreturn]] void FailWrite(const std::string& what) {
    Disconnect();
    throw Failure(what);
  }

  void WaitWritable(std::optional<std::chrono::steady_clock::time_point> deadline) {
    pollfd watched{fd_, POLLOUT, 0};
    const int ready = ::poll(&watched, 1, PollMilliseconds(deadline));
    if (ready == 0) {
      FailWrite<Timeout>("write timed out: the peer took nothing for " +
                         std::to_string(write_timeout_.count()) + " ms");
    }
  }

  [[noreturn]] void RefuseOverlongLine(std::size_t max_length) {
    buffer_.clear();
    throw LineTooLong("maximum line length exceeded (" + std::to_string(max_length) + " bytes)");
  }

  void WaitReadable() {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(read_timeout_.count()));
    if (ready == 0)
      throw Timeout("no data within " + std::to_string(read_timeout_.count()) + " ms");
  }

  void ReceiveMore() {
    if (read_timeout_.count() > 0) WaitReadable();
    char chunk[kReadChunk];
    asio::error_code ec;
    const std::size_t received = socket_.read_some(asio::buffer(chunk), ec);
    if (ec) {
      open_ = false;
      if (EndsTheStream(ec)) throw ConnectionClosed("connection closed");
      throw Error("read failed: " + ec.message());
    }
    buffer_.append(chunk, received);
  }

  asio::ip::tcp::socket socket_;
  const int fd_;  // the socket's, for the calls asio does not make
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  std::string buffer_;
  std::atomic<bool> open_{true};
};

}  // namespace

std::unique_ptr<Connection> Connect(const std::string& host, uint16_t port,
                                    std::chrono::milliseconds read_timeout) {
  // The io_context only resolves and connects; the socket itself is used blocking. Never
  // destroyed, so a connection may outlive everything else at exit.
  static auto& io = *new asio::io_context;
  asio::error_code ec;
  asio::ip::tcp::resolver resolver(io);
  const auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) throw Error("cannot resolve " + host + ": " + ec.message());
  asio::ip::tcp::socket socket(io);
  asio::connect(socket, endpoints, ec);
  if (ec)
    throw Error("cannot connect to " + host + ":" + std::to_string(port) + ": " + ec.message());
  return std::make_unique<SocketConnection>(std::move(socket), read_timeout,
                                            std::chrono::milliseconds::zero());
}

struct Server::State {
  State(Handler h, std::chrono::milliseconds write_limit)
      : handler(std::move(h)), write_timeout(write_limit) {}

  Handler handler;
  const std::chrono::milliseconds write_timeout;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> active{false};
  std::atomic<bool> stopping{false};
  std::atomic<uint16_t> port{0};

  mutable std::mutex mutex;
  std::condition_variable thread_ended;
  std::set<std::shared_ptr<SocketConnection>> live;

  // Runs on the connection's own, detached thread for the connection's whole life. Everything
  // it holds goes before it says it has ended, and it says so holding the lock: once the server
  // sees the count drop, the thread touches nothing of the server's any more, so the server may
  // be destroyed while the thread is still on its way out.
  void Serve(std::shared_ptr<SocketConnection> connection) {
    while (connection->Connected()) {
      try {
        handler(*connection);
      } catch (...) {
        connection->Disconnect();
      }
    }
    std::lock_guard lock(mutex);
    live.erase(connection);
    connection.reset();
    thread_ended.notify_all();
  }

  void AcceptLoop() {
    while (!stopping) {
      asio::ip::tcp::socket socket(io);
      asio::error_code ec;
      acceptor.accept(socket, ec);
      if (stopping) break;
      if (ec) {
        if (ec != asio::error::connection_aborted) std::this_thread::sleep_for(kAcceptRetryPause);
        continue;
      }
      Launch(std::move(socket));
    }
  }

  void Launch(asio::ip::tcp::socket socket) {
    auto connection = std::make_shared<SocketConnection>(
        std::move(socket), std::chrono::milliseconds::zero(), write_timeout);
    {
      std::lock_guard lock(mutex);
      live.insert(connection);
    }
    try {
      std::thread([this, connection]() mutable { Serve(std::move(connection)); }).detach();
    } catch (const std::system_error&) {
      // Out of threads: this connection is refused, the listener goes on.
      connection->Disconnect();
      std::lock_guard lock(mutex);
      live.erase(connection);
    }
  }
};

Server::Server(ServerOptions options, Handler handler)
    : options_(options),
      state_(std::make_unique<State>(std::move(handler), options.write_timeout)) {}

Server::~Server() {
  Stop();
  std::unique_lock lock(state_->mutex);
  state_->thread_ended.wait(lock, [this] { return state_->live.empty(); });
}

void Server::Start() {
  State& state = *state_;
  if (state.active) return;
  const asio::ip::tcp::endpoint endpoint(asio::ip::tcp::v4(), options_.port);
  asio::error_code ec;
  state.acceptor.open(endpoint.protocol(), ec);
  if (!ec) state.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) state.acceptor.bind(endpoint, ec);
  if (!ec) state.acceptor.listen(options_.backlog, ec);
  if (ec) {
    asio::error_code ignored;
    state.acceptor.close(ignored);
    throw Error("cannot listen on port " + std::to_string(options_.port) + ": " + ec.message());
  }
  state.port = state.acceptor.local_endpoint(ec).port();
  state.stopping = false;
  state.active = true;
  state.accept_thread = std::thread([&state] { state.AcceptLoop(); });
}

bool Server::Stop() {
  State& state = *state_;
  if (state.active.exchange(false)) {
    state.stopping = true;
    // Wakes the blocked accept; closing the descriptor under it would race with its reuse.
    ::shutdown(state.acceptor.native_handle(), SHUT_RDWR);
    state.accept_thread.join();
    asio::error_code ignored;
    state.acceptor.close(ignored);
  }
  std::unique_lock lock(state.mutex);
  for (const auto& connection : state.live) connection->Disconnect();
  const auto deadline = std::chrono::steady_clock::now() + options_.stop_wait;
  for (auto now = std::chrono::steady_clock::now(); !state.live.empty() && now < deadline;
       now = std::chrono::steady_clock::now()) {
    state.thread_ended.wait_for(
        lock, std::min<std::chrono::nanoseconds>(options_.stop_poll, deadline - now));
  }
  return state.live.empty();
}

bool Server::Active() const { return state_->active; }

uint16_t Server::LocalPort() const { return state_->port; }

std::size_t Server::ConnectionCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->live.size();
}

}  // namespace tcp
