// The Windows build: the reader's own USB driver has no back-end here yet (it would speak to
// the driver through SetupAPI and DeviceIoControl), so port 0 finds no device.
#include "platform/usbpipe/usbpipe.h"

namespace usbpipe {

std::unique_ptr<Backend> MakeSystemBackend() { return nullptr; }

}  // namespace usbpipe
