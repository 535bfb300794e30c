// The door-lock request service: what a connection thread does for one request. Frames the
// request (bytes up to 0x00, at most kMaxRequestLength of them), decodes it, hands it to a
// TDoorlockMessageHandler, and closes the connection afterwards unless KeepConnection is set.
#pragma once

#include <cstddef>

#include "lockgate/base/RequestContextUnit.h"

namespace tcp {
class Connection;
}

namespace lockgate {

constexpr std::size_t kMaxRequestLength = 16384;

// Serves one request; the listener calls it again while the connection stays open. Never throws:
// an error that ended the request is logged once the connection has been dealt with.
void ServeDoorlockRequest(tcp::Connection& connection, const TRequestContext& context);

}  // namespace lockgate
