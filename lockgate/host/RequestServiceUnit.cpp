#include "lockgate/host/RequestServiceUnit.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "lockgate/base/LogFileUnit.h"
#include "lockgate/base/SysOptionUnit.h"
#include "lockgate/host/DoorlockMessageHandlerUnit.h"
#include "platform/tcp/tcp.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {

void ServeDoorlockRequest(tcp::Connection& connection, const TRequestContext& context) {
  std::optional<std::string> error;
  try {
    TDoorlockMessageHandler handler(context);
    const std::string request = connection.ReadUntil('\0', kMaxRequestLength);
    handler.HandleRequest(connection, textcodec::DecodeRequestUtf8(request));
  } catch (const tcp::LineTooLong& e) {
    // What follows the over-long part cannot be framed any more: the connection goes whatever
    // KeepConnection says.
    error = e.what();
    connection.Disconnect();
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error while handling a request";
  }
  if (!context.KeepConnection) connection.Disconnect();
  if (error) context.LogFile.Write(*error);
}

namespace {

constexpr int kHighestPort = 65535;

}  // namespace

TRequestService::TRequestService(const TRequestContext& context) : context_(context) {}

TRequestService::~TRequestService() { StopListener(); }

void TRequestService::SetObserver(TRequestServiceObserver* observer) { observer_ = observer; }

bool TRequestService::StartListener() {
  const int port = context_.SysOption.DoorlockPortNo;
  TCPServer = std::make_unique<tcp::Server>(
      tcp::ServerOptions{.port = static_cast<uint16_t>(port)},
      [this](tcp::Connection& connection) { TCPServerExecute(connection); });
  // Told before the port is taken, so the one watching has heard of the start also when it
  // fails.
  if (observer_ != nullptr) observer_->ListenerStarting();
  try {
    if (port < 0 || port > kHighestPort) {
      throw tcp::Error("cannot listen on port " + std::to_string(port) + ": no such port");
    }
    TCPServer->Start();
    return true;
  } catch (const std::exception& e) {
    // Nobody may be watching a screen: the log keeps the reason too.
    context_.LogFile.Write(e.what());
    if (observer_ != nullptr) observer_->ListenerFailed(e.what());
    return false;
  }
}

void TRequestService::StopListener() {
  if (!TCPServer) return;
  TCPServer->Stop();
  TCPServer.reset();
  if (observer_ != nullptr) observer_->ListenerStopped();
}

uint16_t TRequestService::ListenerPort() const {
  return TCPServer && TCPServer->Active() ? TCPServer->LocalPort() : 0;
}

void TRequestService::TCPServerExecute(tcp::Connection& connection) {
  ServeDoorlockRequest(connection, context_);
}

}  // namespace lockgate
