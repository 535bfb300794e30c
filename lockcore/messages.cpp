/*
 * Keeps one text for the whole process, built up sentence by sentence; it has no lock, so its
 * callers must already be serialised.
 */
#include "lockcore/messages.h"

namespace lockcore {
namespace {

constexpr std::string_view kSeparator = "；";

std::string& Text() {
  static std::string text;
  return text;
}

}  // namespace

void ClearMessage() { Text().clear(); }

void AddMessage(std::string_view text) {
  if (!Text().empty()) Text() += kSeparator;
  Text() += text;
}

const std::string& Message() { return Text(); }

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  // Copied byte by byte because u8string holds char8_t, which std::string does not accept
  // directly.
  return std::string(name.begin(), name.end());
}

}  // namespace lockcore
