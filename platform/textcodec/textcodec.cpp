#include "platform/textcodec/textcodec.h"

#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace textcodec {
namespace {

constexpr const char* kGbkName = "CP936";
constexpr const char* kUtf8Name = "UTF-8";
constexpr char kReplacement = '?';

// One iconv descriptor per thread and direction: a descriptor carries shift state and must not
// be shared, and opening one per call costs more than the conversion of a short text.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts text; at every sequence iconv refuses, appends the replacement and skips the
  // number of bytes that skip_invalid returns for that position.
  template <typename SkipInvalid>
  std::string Convert(std::string_view text, SkipInvalid skip_invalid) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    out.reserve(text.size() * 2 + 16);
    char buffer[1024];
    size_t pos = 0;
    while (pos < text.size()) {
      char* in = const_cast<char*>(text.data() + pos);
      size_t in_left = text.size() - pos;
      char* out_ptr = buffer;
      size_t out_left = sizeof buffer;
      size_t result = iconv(cd_, &in, &in_left, &out_ptr, &out_left);
      int error = errno;
      out.append(buffer, out_ptr - buffer);
      pos = text.size() - in_left;
      if (result == static_cast<size_t>(-1) && error != E2BIG) {
        // EILSEQ: an invalid or unconvertible sequence; EINVAL: one cut off at the end.
        out.push_back(kReplacement);
        pos += skip_invalid(text, pos);
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence starting at pos, or 0 when none starts there.
size_t WellFormedLength(std::string_view text, size_t pos) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = at(0);
  size_t length;
  uint32_t code_point;
  uint32_t minimum;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;  // a stray continuation byte, or a lead byte of the obsolete 5- and 6-byte forms
  }
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!IsContinuation(at(i))) return 0;
    code_point = (code_point << 6) | (at(i) & 0x3F);
  }
  const bool overlong = code_point < minimum;
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  const bool beyond_unicode = code_point > 0x10FFFF;
  if (overlong || surrogate || beyond_unicode) return 0;
  return length;
}

// A character GBK lacks is skipped whole; a byte that starts no character is skipped alone.
size_t SkipUtf8(std::string_view text, size_t pos) {
  size_t length = WellFormedLength(text, pos);
  return length == 0 ? 1 : length;
}

bool IsGbkLead(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
bool IsGbkTrail(unsigned char byte) { return byte >= 0x40 && byte <= 0xFE && byte != 0x7F; }

// A lead byte with a proper trail byte is one unknown code (skipped as a pair); any other
// refused byte stands alone.
size_t SkipGbk(std::string_view text, size_t pos) {
  bool pair = pos + 1 < text.size() && IsGbkLead(static_cast<unsigned char>(text[pos])) &&
              IsGbkTrail(static_cast<unsigned char>(text[pos + 1]));
  return pair ? 2 : 1;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  thread_local Converter converter(kGbkName, kUtf8Name);
  return converter.Convert(utf8, SkipUtf8);
}

std::string GbkToUtf8(std::string_view gbk) {
  thread_local Converter converter(kUtf8Name, kGbkName);
  return converter.Convert(gbk, SkipGbk);
}

std::string DecodeRequestUtf8(std::string_view bytes) {
  for (size_t pos = 0; pos < bytes.size();) {
    size_t length = WellFormedLength(bytes, pos);
    if (length == 0) return {};
    pos += length;
  }
  return std::string(bytes);
}

}  // namespace textcodec
