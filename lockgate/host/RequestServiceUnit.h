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
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lockgate/base/RequestContextUnit.h"
#include "lockgate/lock/BaseDoorlockUnit.h"
#include "platform/datetime/datetime.h"

namespace tcp {
class Connection;
class Server;
}  // namespace tcp

namespace lockgate {

constexpr std::size_t kMaxRequestLength = 16384;

// One request as the one watching the service sees it, once it has been dealt with.
struct TRequestOutcome {
  datetime::DateTime Time = 0;  // local time
  std::string Type;             // the request's type; empty when its XML did not parse
  std::string RoomNo;           // IssueCard: building + floor + room codes
  bool Answered = false;
  std::string ResultCode;     // answered: "200" or "500"
  std::string ResultMessage;  // answered: the answer's message; otherwise why none was sent
};

// Serves one request; the listener calls it again while the connection stays open. Never throws:
// an error that ended the request is logged. `tell` hears the request's outcome before its answer
// is written; it is not called when no request came (the peer closed the connection between
// requests).
void ServeDoorlockRequest(tcp::Connection& connection, const TRequestContext& context,
                          const std::function<void(const TRequestOutcome&)>& tell);

// What the one who shows the service hears. The listener's and the encoder's news come on the
// thread that starts or stops the listener or opens the encoder; RequestServed comes on the
// connection thread that served the request.
class TRequestServiceObserver {
 public:
  // The listener is about to take its port.
  virtual void ListenerStarting() = 0;
  // The listener took the port and accepts connections.
  virtual void ListenerListening(uint16_t port) = 0;
  // The listener could not take its port and the service runs without one; the reason is in
  // the log already.
  virtual void ListenerFailed(const std::string& reason) = 0;
  // The listener has stopped, and every connection with it.
  virtual void ListenerStopped() = 0;
  // The encoder as the lock driver reports it, after opening it and whenever asked.
  virtual void EncoderChanged(const TEncoderState& state) = 0;
  virtual void RequestServed(const TRequestOutcome& outcome) = 0;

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

  // One observer at a time; nullptr for none. Once this returns, the previous observer hears
  // nothing more, from any thread.
  void SetObserver(TRequestServiceObserver* observer);

  // Opens the encoder through the lock driver, under the request lock, and tells the observer
  // how that went. False without a driver.
  bool OpenEncoder();
  // Tells the observer the encoder's state as the driver has it now (after someone else opened
  // or closed it).
  void ShowEncoderState();

  // Listens on DoorlockPortNo of SysOption. False when the port cannot be taken (in use, or no
  // such port): the reason is logged and given to the observer, and the service goes on without
  // a listener.
  bool StartListener();
  // Stops accepting, cuts every connection and waits for the connection threads; nothing when
  // the listener was never asked to start.
  void StopListener();
  // The port the listener took; 0 while it is not listening.
  uint16_t ListenerPort() const;
  // Why the listener's last start failed; empty when it did not.
  const std::string& ListenerFailure() const { return listenerFailure_; }

 private:
  void TCPServerExecute(tcp::Connection& connection);
  // Runs tell on the observer, if there is one, under the observer's lock.
  template <typename Tell>
  void Notify(Tell&& tell);

  const TRequestContext& context_;
  std::mutex observerMutex_;
  TRequestServiceObserver* observer_ = nullptr;
  std::unique_ptr<tcp::Server> TCPServer;
  std::string listenerFailure_;
};

}  // namespace lockgate
