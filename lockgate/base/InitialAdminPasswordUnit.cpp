/*
 * Locates the installation's ini file, reads the starting password from it, and can make a random
 * password as a substitute. The functions share no state: the path built by the first suits the
 * second, whose nullopt tells the caller that a substitute is needed.
 */
#include "lockgate/base/InitialAdminPasswordUnit.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

#include "platform/ini/ini.h"
#include "platform/textcodec/textcodec.h"

namespace lockgate {
namespace {

constexpr const char* kInstallFileName = "Install.ini";
constexpr const char* kSection = "Install";
constexpr const char* kKey = "InitialAdminPassword";
constexpr size_t kUnknowableBytes = 32;

}  // namespace

std::filesystem::path InstallSettingsPath(const std::filesystem::path& programDirectory) {
  return programDirectory / kInstallFileName;
}

std::optional<std::string> ReadInitialAdminPassword(const std::filesystem::path& installFile) {
  // A value never holds a line break, so this fallback tells a missing key from any value.
  constexpr const char* kMissing = "\n";
  const std::string value = ini::IniFile(installFile).ReadString(kSection, kKey, kMissing);
  if (value == kMissing) return std::nullopt;
  return textcodec::GbkToUtf8(value);
}

std::string UnknowablePassword() {
  // sodium_init returns 1 when the library is already set up, so only a negative result is a
  // failure and repeated calls are fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::array<unsigned char, kUnknowableBytes> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  // Two hex digits per byte plus the closing NUL that sodium_bin2hex writes: 32 bytes need 65
  // characters and give a 64-character password.
  std::array<char, kUnknowableBytes * 2 + 1> hex;
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return hex.data();
}

}  // namespace lockgate
