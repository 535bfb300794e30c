/* dactyl: fingerprint card reader library and software fingerprint matcher.
 * Every export returns a 32-bit result code: 0 for success, a positive or negative code otherwise.
 * The caller owns every buffer; the library keeps no pointer after returning. */
#ifndef DACTYL_DACTYL_H
#define DACTYL_DACTYL_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define DACTYL_CALL __stdcall
#else
#define DACTYL_CALL
#endif

/* The library's own build marks its exports; elsewhere the mark is empty. */
#if defined(DACTYL_BUILDING) && !defined(_WIN32)
#define DACTYL_API __attribute__((visibility("default")))
#else
#define DACTYL_API
#endif

#define DACTYL_OK 0
#define DACTYL_NO_MATCH 56      /* MatchFinger: no match, or a template could not be read */
#define DACTYL_FILE_FAILED (-6) /* ImgData2BMP: the bitmap file could not be written */

#define DACTYL_TEMPLATE_BYTES 256
#define DACTYL_IMAGE_WIDTH 256
#define DACTYL_IMAGE_HEIGHT 288
#define DACTYL_IMAGE_BYTES (DACTYL_IMAGE_WIDTH * DACTYL_IMAGE_HEIGHT)

#ifdef __cplusplus
extern "C" {
#endif

/* Compares two 256-byte templates at security level 1..5 (lower levels count as 1, higher as
 * 5). DACTYL_OK when they match, DACTYL_NO_MATCH when they do not or either cannot be read. */
DACTYL_API int32_t DACTYL_CALL MatchFinger(const uint8_t* templ1, const uint8_t* templ2,
                                           int32_t level);

/* Writes a 256 x 288 grey image (rows top first) as an 8-bit bottom-up bitmap file. */
DACTYL_API int32_t DACTYL_CALL ImgData2BMP(const uint8_t* image, const char* fileName);

#ifdef __cplusplus
}
#endif

#endif /* DACTYL_DACTYL_H */
