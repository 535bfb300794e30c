/*
 * Default for transports without an upload: fails, leaving `length` untouched.
 */
#include "dactyl/transport/transport.h"

#include "dactyl/result.h"

namespace dactyl {

int32_t Transport::UploadImage(ImageSpan, int32_t&) { return kDeviceFailed; }

}  // namespace dactyl
