#include "lockgate/host/RequestServiceUnit.h"

#include <exception>
#include <optional>
#include <string>

#include "lockgate/base/LogFileUnit.h"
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

}  // namespace lockgate
