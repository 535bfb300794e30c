// Card numbers: handed out from 1 up, each once, across restarts and across everything that
// shares their source. The source is a counter file beside LockCore.ini, or one sequence in a
// PostgreSQL database that several front desks share (CardNumberStore).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace lockcore {

struct Settings;

// The largest card number: cards carry it in 32 bits that callers read as signed.
inline constexpr uint32_t kLastCardNumber = 0x7FFFFFFF;

class CardNumberSource {
 public:
  virtual ~CardNumberSource() = default;
  // The next number, never handed out before by this source or any sharing it; nullopt when
  // none can be taken now (the number is then never guessed).
  virtual std::optional<uint32_t> Take() = 0;
};

// The file holds the last number handed out, as ten digits and a line end.
class CounterFile final : public CardNumberSource {
 public:
  explicit CounterFile(std::filesystem::path file) : file_(std::move(file)) {}
  // Creates the file with nothing handed out yet; nullopt when the file cannot be read or
  // written, holds anything but a number, or the numbers are used up.
  std::optional<uint32_t> Take() override;

 private:
  std::filesystem::path file_;
};

// The source the settings name: the counter file when CardNumberStore is empty, else the
// database's sequence, with the password file looked for in `directory` (LockCore.ini's).
// nullptr when CardNumberStore cannot be used (see OpenCardNumberSequence).
std::unique_ptr<CardNumberSource> OpenCardNumberSource(const Settings& settings,
                                                       const std::filesystem::path& directory);

}  // namespace lockcore
