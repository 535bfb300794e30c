/*
 * Compares two templates and stores a captured image as a greyscale bitmap, all on the host. A
 * comparison scores the pair in the matcher and then holds the score against the level's
 * threshold. An image is first laid out completely in memory and then handed to the file layer in
 * one piece. Null pointers are turned away before either job starts.
 */
#include "dactyl/fingerprint_host.h"

#include <array>
#include <span>
#include <system_error>
#include <vector>

#include "dactyl/dactyl.h"
#include "dactyl/matcher/matcher.h"
#include "platform/file/file.h"

namespace dactyl {
namespace {

constexpr int kPaletteEntries = 256;
constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
// 14 + 40 + 4 * 256 = 1078, where the pixels begin.
constexpr uint32_t kPixelOffset = kFileHeaderBytes + kInfoHeaderBytes + 4 * kPaletteEntries;
constexpr uint32_t kFileBytes = kPixelOffset + DACTYL_IMAGE_BYTES;
constexpr uint16_t kPlanes = 1;
constexpr uint16_t kBitsPerPixel = 8;

// Stores the low byte first whatever the host's byte order: 1078 (0x0436) becomes 36 04.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The whole file: the size fields stay 0 as the readers of these files have always seen them.
std::vector<uint8_t> BitmapBytes(const uint8_t* image) {
  // The zero fill supplies each field not set below, including the compression field and every
  // palette entry's fourth byte.
  std::vector<uint8_t> file(kFileBytes, 0);
  file[0] = 'B';
  file[1] = 'M';
  Put32(file, 10, kPixelOffset);
  Put32(file, 14, kInfoHeaderBytes);
  Put32(file, 18, DACTYL_IMAGE_WIDTH);
  Put32(file, 22, DACTYL_IMAGE_HEIGHT);
  Put16(file, 26, kPlanes);
  Put16(file, 28, kBitsPerPixel);
  for (int i = 0; i < kPaletteEntries; ++i) {
    const size_t at = kFileHeaderBytes + kInfoHeaderBytes + 4 * i;
    // Equal blue, green and red make entry i the grey of level i, so pixel bytes need no
    // conversion.
    file[at] = file[at + 1] = file[at + 2] = static_cast<uint8_t>(i);
  }
  // Bottom-up: the file's first row is the image's last.
  for (int row = 0; row < DACTYL_IMAGE_HEIGHT; ++row) {
    const uint8_t* source = image + static_cast<size_t>(row) * DACTYL_IMAGE_WIDTH;
    // Image row 0 lands at 1078 + 287 * 256 = 74550 and row 287 at 1078. Rows need no padding,
    // since 256 is a multiple of four.
    std::copy(source, source + DACTYL_IMAGE_WIDTH,
              file.begin() + kPixelOffset + (DACTYL_IMAGE_HEIGHT - 1 - row) * DACTYL_IMAGE_WIDTH);
  }
  return file;
}

}  // namespace

int32_t MatchTemplates(const uint8_t* templ1, const uint8_t* templ2, int32_t level) {
  if (templ1 == nullptr || templ2 == nullptr) return DACTYL_NO_MATCH;
  // The spans take their length on faith: both buffers must hold kTemplateBytes.
  const auto score = matcher::CompareTemplates(
      std::span<const uint8_t, matcher::kTemplateBytes>(templ1, matcher::kTemplateBytes),
      std::span<const uint8_t, matcher::kTemplateBytes>(templ2, matcher::kTemplateBytes));
  if (!score || !matcher::MatchesAtLevel(*score, level)) return DACTYL_NO_MATCH;
  return DACTYL_OK;
}

int32_t WriteImageBitmap(const uint8_t* image, const char* fileName) {
  if (image == nullptr || fileName == nullptr) return DACTYL_FILE_FAILED;
  const std::vector<uint8_t> bytes = BitmapBytes(image);
  // A bitmap is there whole or not at all; one that was there keeps its permissions.
  const std::error_code error = platform::file::ReplaceDurably(
      fileName, {reinterpret_cast<const char*>(bytes.data()), bytes.size()},
      platform::file::Existing::kRewrite, platform::file::Permissions::kReadableByAll);
  return error ? DACTYL_FILE_FAILED : DACTYL_OK;
}

}  // namespace dactyl
