/*
 * Picks the source of card numbers from the settings and implements the one that lives in files. A
 * session opens its source once, then calls Take for each card and Note right after it, since
 * every Take replaces the note of the one before.
 */
#include "lockcore/card_numbers.h"

#include <system_error>
#include <utility>

#include "lockcore/card_number_sequence.h"
#include "lockcore/messages.h"
#include "lockcore/settings.h"
#include "platform/file/file.h"

namespace lockcore {
namespace {

constexpr const char* kCopySuffix = ".copy";

}  // namespace

std::filesystem::path CopyOf(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  return copy += kCopySuffix;
}

// copy_ is derived from file_, not from the parameter, which is already moved from by then; this
// relies on file_ being declared before copy_.
CounterFile::CounterFile(std::filesystem::path file)
    : file_(std::move(file)), copy_(CopyOf(file_)) {}

std::optional<uint32_t> CounterFile::Take() {
  uint32_t taken = 0;
  platform::file::CounterRepair repair;
  const std::error_code error = platform::file::TakeNextNumber(
      file_, copy_, kLastCardNumber, platform::file::Permissions::kReadableByAll, taken, repair);
  const std::string files = Utf8(file_) + " 及其副本 " + Utf8(copy_);
  note_.clear();
  // Errors are tested before the repair flags, so a repair is reported only when a number was
  // really taken.
  if (error == std::errc::bad_message) {
    note_ = "卡号文件 " + files + " 都没有可用的卡号，停止发卡：请把卡号文件恢复好";
  } else if (error == std::errc::value_too_large) {
    note_ = "卡号已用完：" + Utf8(file_);
  } else if (error) {
    note_ = "卡号文件 " + files + " 无法读写：" + error.message();
  } else if (repair.started) {
    note_ = "新建卡号文件 " + files + "，卡号从1开始";
  } else if (repair.restored) {
    note_ = "卡号文件 " + files + " 中有一个丢失或损坏，已按另一个恢复";
  }
  if (error) return std::nullopt;
  return taken;
}

std::unique_ptr<CardNumberSource> OpenCardNumberSource(const Settings& settings,
                                                       const std::filesystem::path& directory) {
  if (settings.cardNumberStore.empty()) return std::make_unique<CounterFile>(settings.cardNoFile);
  return OpenCardNumberSequence(settings.cardNumberStore, directory);
}

}  // namespace lockcore
