// The door-lock request service: the TCP listener on which the PMS sends its requests, and what
// a connection thread does for one request. Frames the request (bytes up to 0x00, at most
// kMaxRequestLength of them), decodes it, hands it to a TDoorlockMessageHandler, and closes the
// connection afterwards unless KeepConnection is set.
//
// The service belongs to the program, not to its window: it runs the same with a window or
// without one. A window that shows it watches it through a TRequestServiceObserver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lockgate/base/RequestContextUnit.h"

namespace tcp {
class Connection;
class Server;
}  // namespace tcp

namespace lockgate {

constexpr std::size_t kMaxRequestLength = 16384;

// Serves one request; the listener calls it again while the connection stays open. Never throws:
// an error that ended the request is logged once the connection has been dealt with.
void ServeDoorlockRequest(tcp::Connection& connection, const TRequestContext& context);

// What the one who shows the service hears, on the thread that starts or stops the listener.
class TRequestServiceObserver {
 public:
  // The listener is about to take its port.
  virtual void ListenerStarting() = 0;
  // The listener could not take its port and the service runs without one; the reason is in
  // the log already.
  virtual void ListenerFailed(const std::string& reason) = 0;
  // The listener has stopped, and every connection with it.
  virtual void ListenerStopped() = 0;

 protected:
  ~TRequestServiceObserver() = default;
};

class TRequestService {
 public:
  // context must outlive the service.
  explicit TRequestService(const TRequestContext& context);
  // Stops the listener if it still runs.
  ~TRequestService();
  TRequestService(const TRequestService&) = delete;
  TRequestService& operator=(const TRequestService&) = delete;

  // One observer at a time; nullptr for none.
  void SetObserver(TRequestServiceObserver* observer);

  // Listens on DoorlockPortNo of SysOption. False when the port cannot be taken (in use, or no
  // such port): the reason is logged and given to the observer, and the service goes on without
  // a listener.
  bool StartListener();
  // Stops accepting, cuts every connection and waits for the connection threads; nothing when
  // the listener was never asked to start.
  void StopListener();
  // The port the listener took; 0 while it is not listening.
  uint16_t ListenerPort() const;

 private:
  void TCPServerExecute(tcp::Connection& connection);

  const TRequestContext& context_;
  TRequestServiceObserver* observer_ = nullptr;
  std::unique_ptr<tcp::Server> TCPServer;
};

}  // namespace lockgate
