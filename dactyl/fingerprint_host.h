// The fingerprint operations that need no reader: comparing two templates and storing an image
// as a bitmap file. The exports forward here; tests call these directly.
#pragma once

#include <cstdint>

namespace dactyl {

// 0 when the templates match at the level, 56 when not or when either cannot be read (a null
// buffer included).
int32_t MatchTemplates(const uint8_t* templ1, const uint8_t* templ2, int32_t level);

// Writes the 74,806-byte bitmap of a 256 x 288 image; -6 when the file cannot be created or
// fully written, 0 otherwise.
int32_t WriteImageBitmap(const uint8_t* image, const char* fileName);

}  // namespace dactyl
