#include "lockgate/host/RequestServiceUnit.h"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/DoorlockMessageHandlerUnit.h"
#include "platform/tcp/tcp.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {

namespace {

constexpr int kHighestPort = 65535;
// An answer is a few hundred bytes; a client that has not taken it in this time has stopped
// reading, and its connection is cut.
constexpr std::chrono::seconds kAnswerTimeLimit{5};

constexpr std::string_view kTypeNotServed = "类型不是 IssueCard、ReadCard 或 EraseCard，不予应答";

TRequestOutcome Outcome(const THandledRequest& handled, const std::optional<std::string>& error,
                        datetime::DateTime now) {
  TRequestOutcome outcome;
  outcome.Time = now;
  outcome.Type = handled.Type;
  outcome.RoomNo = handled.RoomNo;
  outcome.Answered = handled.Answered;
  if (handled.Answered) {
    outcome.ResultCode = handled.Response.ResultCode;
    outcome.ResultMessage = handled.Response.ResultMessage;
  } else {
    outcome.ResultMessage = error ? *error : std::string(kTypeNotServed);
  }
  return outcome;
}

}  // namespace

void ServeDoorlockRequest(tcp::Connection& connection, const TRequestContext& context,
                          const std::function<void(const TRequestOutcome&)>& tell) {
  std::optional<std::string> error;
  bool requestCame = false;
  bool framingLost = false;
  TDoorlockMessageHandler handler(context);
  try {
    const std::string request = connection.ReadUntil('\0', kMaxRequestLength);
    requestCame = true;
    handler.HandleRequest(connection, textcodec::DecodeRequestUtf8(request));
  } catch (const tcp::LineTooLong& e) {
    requestCame = true;
    framingLost = true;
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error while handling a request";
  }
  if (error) context.LogFile.Write(*error);
  // Told before the peer hears anything, so that a PMS that waits for each answer before its
  // next request is never seen out of turn.
  if (requestCame) tell(Outcome(handler.Handled(), error, context.Now()));
  if (handler.Handled().Answered) handler.SendResponse(connection, handler.Handled().Response);
  // What follows an over-long request cannot be framed any more: the connection goes whatever
  // KeepConnection says.
  if (framingLost || !context.KeepConnection) connection.Disconnect();
}

TRequestService::TRequestService(const TRequestContext& context) : context_(context) {}

TRequestService::~TRequestService() { StopListener(); }

void TRequestService::SetObserver(TRequestServiceObserver* observer) {
  std::lock_guard lock(observerMutex_);
  observer_ = observer;
}

template <typename Tell>
void TRequestService::Notify(Tell&& tell) {
  std::lock_guard lock(observerMutex_);
  if (observer_ != nullptr) tell(*observer_);
}

bool TRequestService::OpenEncoder() {
  bool opened = false;
  {
    std::lock_guard requests(context_.RequestLock);
    opened = context_.Doorlock != nullptr && context_.Doorlock->OpenPort();
  }
  ShowEncoderState();
  return opened;
}

void TRequestService::ShowEncoderState() {
  const TEncoderState state = context_.Doorlock != nullptr
                                  ? context_.Doorlock->EncoderState()
                                  : TEncoderState{"", false, "没有门锁驱动"};
  Notify([&state](TRequestServiceObserver& observer) { observer.EncoderChanged(state); });
}

bool TRequestService::StartListener() {
  const int port = context_.SysOption.DoorlockPortNo;
  TCPServer = std::make_unique<tcp::Server>(
      tcp::ServerOptions{.port = static_cast<uint16_t>(port), .write_timeout = kAnswerTimeLimit},
      [this](tcp::Connection& connection) { TCPServerExecute(connection); });
  // Told before the port is taken, so the one watching has heard of the start also when it
  // fails.
  Notify([](TRequestServiceObserver& observer) { observer.ListenerStarting(); });
  listenerFailure_.clear();
  try {
    if (port < 0 || port > kHighestPort) {
      throw tcp::Error("cannot listen on port " + std::to_string(port) + ": no such port");
    }
    TCPServer->Start();
  } catch (const std::exception& e) {
    // Nobody may be watching a screen: the log keeps the reason too.
    listenerFailure_ = e.what();
    context_.LogFile.Write(e.what());
    const std::string reason = e.what();
    Notify([&reason](TRequestServiceObserver& observer) { observer.ListenerFailed(reason); });
    return false;
  }
  const uint16_t listening = TCPServer->LocalPort();
  Notify([listening](TRequestServiceObserver& observer) { observer.ListenerListening(listening); });
  return true;
}

void TRequestService::StopListener() {
  if (!TCPServer) return;
  TCPServer->Stop();
  TCPServer.reset();
  Notify([](TRequestServiceObserver& observer) { observer.ListenerStopped(); });
}

uint16_t TRequestService::ListenerPort() const {
  return TCPServer && TCPServer->Active() ? TCPServer->LocalPort() : 0;
}

void TRequestService::TCPServerExecute(tcp::Connection& connection) {
  ServeDoorlockRequest(connection, context_, [this](const TRequestOutcome& outcome) {
    Notify([&outcome](TRequestServiceObserver& observer) { observer.RequestServed(outcome); });
  });
}

}  // namespace lockgate
