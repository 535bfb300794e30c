// Feeds arbitrary bytes, as a PMS request could carry them, through the request decoder, both GBK
// conversions and the date-time reader, and checks that what comes out is consistent.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime/datetime.h"
#include "platform/textcodec/textcodec.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsStrictUtf8(std::string_view text) {
  return text.empty() || textcodec::DecodeRequestUtf8(text) == text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string decoded = textcodec::DecodeRequestUtf8(input);
  Check(decoded.empty() || decoded == input);

  // The GBK pass of a request, and its way back: whatever GBK makes of the text decodes to
  // strict UTF-8, and that goes back to the very same GBK bytes.
  const std::string gbk = textcodec::Utf8ToGbk(input);
  const std::string utf8 = textcodec::GbkToUtf8(gbk);
  Check(IsStrictUtf8(utf8));
  Check(textcodec::Utf8ToGbk(utf8) == gbk);
  Check(IsStrictUtf8(textcodec::GbkToUtf8(input)));

  // A date-time that parses formats as a stamp that parses to the same value.
  if (std::optional<datetime::DateTime> value = datetime::TryParse(input)) {
    std::optional<datetime::DateTime> again = datetime::TryParse(datetime::FormatStamp(*value));
    Check(again && *again == *value);
  }
  return 0;
}
