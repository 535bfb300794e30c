// Card numbers: handed out from 1 up, each once, across restarts and across everything that
// shares their source. The source is a counter file beside LockCore.ini kept with a copy, or one
// sequence in a PostgreSQL database that several front desks share (CardNumberStore).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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
  // For the caller's log: why the last Take gave no number, or what it had to put right to give
  // one; empty when there is nothing to say.
  virtual std::string Note() const { return {}; }

 protected:
  CardNumberSource() = default;
};

// The last number handed out, as ten digits and a line end, in the file and in CopyOf(file). A
// missing or damaged one is rebuilt from the other and the note says so; when neither holds a
// number but one holds something else, no number is handed out until a technician puts a good
// one back. With both gone, numbering starts again at 1, as in a new installation.
class CounterFile final : public CardNumberSource {
 public:
  explicit CounterFile(std::filesystem::path file);
  // Creates the files with nothing handed out yet; nullopt when they cannot be read or
  // written, hold nothing but damage, or the numbers are used up.
  std::optional<uint32_t> Take() override;
  std::string Note() const override { return note_; }

 private:
  std::filesystem::path file_;
  std::filesystem::path copy_;
  std::string note_;
};

// The copy kept beside a card number file: its name with ".copy" added.
std::filesystem::path CopyOf(const std::filesystem::path& file);

// The source the settings name: the counter file when CardNumberStore is empty, else the
// database's sequence, with the password file looked for in `directory` (LockCore.ini's).
// nullptr when CardNumberStore cannot be used (see OpenCardNumberSequence).
std::unique_ptr<CardNumberSource> OpenCardNumberSource(const Settings& settings,
                                                       const std::filesystem::path& directory);

}  // namespace lockcore
