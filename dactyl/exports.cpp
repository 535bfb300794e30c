// The C interface of libdactyl.so. Nothing here but forwarding, each call guarded: the logic
// lives in dactyl_core.
#include "dactyl/dactyl.h"
#include "dactyl/fingerprint_host.h"
#include "platform/cabi/guard.h"

extern "C" {

DACTYL_API int32_t DACTYL_CALL MatchFinger(const uint8_t* templ1, const uint8_t* templ2,
                                           int32_t level) {
  return cabi::Guarded(DACTYL_NO_MATCH,
                       [&] { return dactyl::MatchTemplates(templ1, templ2, level); });
}

DACTYL_API int32_t DACTYL_CALL ImgData2BMP(const uint8_t* image, const char* fileName) {
  return cabi::Guarded(DACTYL_FILE_FAILED,
                       [&] { return dactyl::WriteImageBitmap(image, fileName); });
}

}  // extern "C"
