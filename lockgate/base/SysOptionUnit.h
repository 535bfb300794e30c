// The gateway's own settings in Option.ini: listener ports (section SysOption), the log switch,
// the administrator password, and how door-lock requests are handled (section DoorlockOption).
// Texts are UTF-8 in memory and GBK in the file.
//
// Connection threads read the fields while the program runs; only the main thread changes them
// (the password change), and no field a connection thread reads is ever changed.
//
// The administrator password is kept as a salted Argon2id hash ("$argon2id$..."), never in the
// clear. A Password value without that prefix was written by an earlier installation or by hand:
// it is the password in clear text, accepted as such, and replaced by its hash at the next Save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ini {
class IniFile;
}

namespace lockgate {

// The longest delay either DelayMinutes setting may give, forward or back: a week. Anything
// further cannot be meant for a stay, and the far ends of the number would overflow when the
// delay is turned into a shift.
inline constexpr int32_t kLongestDelayMinutes = 7 * 24 * 60;

class TSysOption {
 public:
  // Holds the defaults until Load reads the file. initialAdminPassword is the installation's
  // initial administrator password, in clear text: the password in force while the file has no
  // Password key.
  TSysOption(std::filesystem::path fileName, std::string initialAdminPassword);

  // Reads, in this order, from SysOption: Password, DoorlockPortNo, HandPortNo, PolicePortNo,
  // MemberPortNo, ScanPortNo, WriteLog; then from DoorlockOption: DelayMinutes, DelayMinutes2,
  // UseNativeDoorlockDb, SaveDoorlockRecord, AutoReadDoorCard, PmsServer, PmsServerPort, and
  // then RecordStore. A missing file or key, or a number that does not parse, gives the key's
  // default; so does a delay beyond kLongestDelayMinutes either way, and for each of those a
  // line for the log saying so is returned. Never creates the file.
  std::vector<std::string> Load();
  // Writes the first fourteen of those keys in the same order, each replacing its value in
  // place and leaving the rest of the file (RecordStore with it) as it was; the password always
  // goes out hashed. Throws ini::WriteError when the file cannot be written (keys written before
  // the failure stay written), std::invalid_argument for a text holding a line break, which the
  // file could not give back, std::bad_alloc when there is no memory for hashing a clear-text
  // password.
  void Save() const;

  // True when entry is the administrator password, letter for letter. The entry is compared as
  // given: trimming what the user typed is the dialog's business.
  bool PasswordMatches(std::string_view entry) const;
  // Makes password the administrator password, hashed at once; Save writes it to the file.
  // Throws std::bad_alloc when there is no memory for hashing.
  void SetPassword(std::string_view password);

  int32_t DoorlockPortNo;
  // Ports of interface kinds this gateway never starts; kept to be written back as read.
  int32_t HandPortNo;
  // Keep each room's check-in stamp in the card record store.
  bool UseNativeDoorlockDb;
  // Add an issue record to the card record store for every card issued.
  bool SaveDoorlockRecord;
  // Where the card record store is (section DoorlockOption): empty for Client.db beside the
  // program, else a PostgreSQL connection string in libpq's form ("host=... dbname=...
  // user=..."), for front desks that share one hotel's records. Read by Load, never written by
  // Save: nothing in the program changes it.
  std::string RecordStore;
  int32_t PolicePortNo;
  int32_t MemberPortNo;
  int32_t ScanPortNo;
  std::filesystem::path FileName;
  // The administrator password in its stored form: a hash, or clear text until the next Save
  // (see above). Compare and change it only through PasswordMatches and SetPassword.
  std::string Password;
  // Minutes by which check-in and card start times are moved back.
  int32_t DelayMinutes;
  // Minutes by which the check-out time is moved forward.
  int32_t DelayMinutes2;
  // False turns the daily log off.
  bool WriteLog;
  // Kept only to be written back as read.
  bool AutoReadDoorCard;
  std::string PmsServer;
  int32_t PmsServerPort;

 private:
  int32_t LoadDelay(const ini::IniFile& file, const char* key, int32_t fallback,
                    std::vector<std::string>& refused) const;
  // Everything that knows how the password is stored in the file is in these two calls.
  void LoadPassword(const ini::IniFile& file);
  void SavePassword(ini::IniFile& file) const;

  std::string initialAdminPassword_;
};

}  // namespace lockgate
