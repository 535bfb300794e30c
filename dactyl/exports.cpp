// The C interface of libdactyl.so. Nothing here but forwarding: the logic lives in dactyl_core.
#include "dactyl/dactyl.h"
#include "dactyl/fingerprint_host.h"

extern "C" {

DACTYL_API int32_t DACTYL_CALL MatchFinger(const uint8_t* templ1, const uint8_t* templ2,
                                           int32_t level) {
  return dactyl::MatchTemplates(templ1, templ2, level);
}

DACTYL_API int32_t DACTYL_CALL ImgData2BMP(const uint8_t* image, const char* fileName) {
  return dactyl::WriteImageBitmap(image, fileName);
}

}  // extern "C"
