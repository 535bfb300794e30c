/*
 * Moves the gateway's settings between public fields and two sections of an ini file, and checks
 * and replaces the administrator password. The constructor gives every setting a usable value,
 * Load overwrites them from the file, and Save writes them back. The constructor and Load draw on
 * the same default constants, so a missing key leaves the value an unloaded object has. Password
 * holds either a hash or clear text, and its prefix alone decides how it is compared and whether
 * Save still has to hash it.
 */
#include "lockgate/base/SysOptionUnit.h"

#include <sodium.h>

#include <new>
#include <stdexcept>
#include <utility>

#include "lockgate/base/GbkProfileText.h"
#include "platform/ini/ini.h"

namespace lockgate {
namespace {

constexpr const char* kSysSection = "SysOption";
constexpr const char* kDoorlockSection = "DoorlockOption";

constexpr int32_t kDefaultDoorlockPortNo = 8886;
constexpr int32_t kDefaultHandPortNo = 8886;
constexpr int32_t kDefaultPolicePortNo = 8885;
constexpr int32_t kDefaultMemberPortNo = 8883;
constexpr int32_t kDefaultScanPortNo = 8881;
constexpr bool kDefaultWriteLog = true;
constexpr int32_t kDefaultDelayMinutes = 0;
constexpr int32_t kDefaultDelayMinutes2 = 0;
constexpr bool kDefaultUseNativeDoorlockDb = false;
constexpr bool kDefaultSaveDoorlockRecord = false;
constexpr bool kDefaultAutoReadDoorCard = false;
constexpr const char* kDefaultPmsServer = "127.0.0.1";
constexpr int32_t kDefaultPmsServerPort = 9873;

// Argon2id with libsodium's interactive limits: a fraction of a second per check at the front
// desk, and costly enough in memory to make guessing from a stolen Option.ini slow.
constexpr std::string_view kHashPrefix = crypto_pwhash_argon2id_STRPREFIX;

void InitSodium() {
  // The static runs sodium_init once, even when several threads arrive together. Its result is
  // kept, so after a failure every later call throws as well.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// The only test for the stored form. Both comparing and saving rely on it, so a change of hash
// format has to keep older prefixes recognised here, or existing hashes would be taken for clear
// text.
bool IsHashed(std::string_view stored) { return stored.starts_with(kHashPrefix); }

std::string Hash(std::string_view password) {
  InitSodium();
  // Sized by libsodium to include the closing NUL, which is why the buffer can be returned as a C
  // string. The text carries the salt and cost limits along with the hash, so nothing else needs
  // storing.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(
          out, password.data(), password.size(), crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
          crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::bad_alloc();
  }
  return out;
}

// A hash that does not parse matches nothing, so a damaged Password value locks the guarded
// actions instead of opening them.
bool HashMatches(const std::string& stored, std::string_view entry) {
  InitSodium();
  // Verification reads the salt and limits from the stored text, so hashes made with other limits
  // still verify after the constants in Hash change. Any failure inside the call, lack of memory
  // included, counts as no match.
  return crypto_pwhash_str_verify(stored.c_str(), entry.data(), entry.size()) == 0;
}

bool ClearTextMatches(std::string_view stored, std::string_view entry) {
  // The lengths must be compared first, because sodium_memcmp reads entry.size() bytes from both
  // texts. For equal lengths its running time does not depend on where they differ.
  return stored.size() == entry.size() &&
         sodium_memcmp(stored.data(), entry.data(), entry.size()) == 0;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order of this list.
// Password comes before initialAdminPassword_ there, so it copies the parameter before the last
// initialiser moves it away; declaring them the other way round would leave Password with a
// moved-from string.
TSysOption::TSysOption(std::filesystem::path fileName, std::string initialAdminPassword)
    : DoorlockPortNo(kDefaultDoorlockPortNo),
      HandPortNo(kDefaultHandPortNo),
      UseNativeDoorlockDb(kDefaultUseNativeDoorlockDb),
      SaveDoorlockRecord(kDefaultSaveDoorlockRecord),
      RecordStore(),
      PolicePortNo(kDefaultPolicePortNo),
      MemberPortNo(kDefaultMemberPortNo),
      ScanPortNo(kDefaultScanPortNo),
      FileName(std::move(fileName)),
      Password(initialAdminPassword),
      DelayMinutes(kDefaultDelayMinutes),
      DelayMinutes2(kDefaultDelayMinutes2),
      WriteLog(kDefaultWriteLog),
      AutoReadDoorCard(kDefaultAutoReadDoorCard),
      PmsServer(kDefaultPmsServer),
      PmsServerPort(kDefaultPmsServerPort),
      initialAdminPassword_(std::move(initialAdminPassword)) {}

std::vector<std::string> TSysOption::Load() {
  std::vector<std::string> refused;
  const ini::IniFile file(FileName);
  LoadPassword(file);
  DoorlockPortNo = file.ReadInteger(kSysSection, "DoorlockPortNo", kDefaultDoorlockPortNo);
  HandPortNo = file.ReadInteger(kSysSection, "HandPortNo", kDefaultHandPortNo);
  PolicePortNo = file.ReadInteger(kSysSection, "PolicePortNo", kDefaultPolicePortNo);
  MemberPortNo = file.ReadInteger(kSysSection, "MemberPortNo", kDefaultMemberPortNo);
  ScanPortNo = file.ReadInteger(kSysSection, "ScanPortNo", kDefaultScanPortNo);
  WriteLog = file.ReadBool(kSysSection, "WriteLog", kDefaultWriteLog);

  // Both delays go through LoadDelay, which may add to refused; the other numbers are taken
  // without a range check.
  DelayMinutes = LoadDelay(file, "DelayMinutes", kDefaultDelayMinutes, refused);
  DelayMinutes2 = LoadDelay(file, "DelayMinutes2", kDefaultDelayMinutes2, refused);
  UseNativeDoorlockDb =
      file.ReadBool(kDoorlockSection, "UseNativeDoorlockDb", kDefaultUseNativeDoorlockDb);
  SaveDoorlockRecord =
      file.ReadBool(kDoorlockSection, "SaveDoorlockRecord", kDefaultSaveDoorlockRecord);
  AutoReadDoorCard = file.ReadBool(kDoorlockSection, "AutoReadDoorCard", kDefaultAutoReadDoorCard);
  PmsServer = ReadGbkText(file, kDoorlockSection, "PmsServer", kDefaultPmsServer);
  PmsServerPort = file.ReadInteger(kDoorlockSection, "PmsServerPort", kDefaultPmsServerPort);
  RecordStore = ReadGbkText(file, kDoorlockSection, "RecordStore", "");
  return refused;
}

int32_t TSysOption::LoadDelay(const ini::IniFile& file, const char* key, int32_t fallback,
                              std::vector<std::string>& refused) const {
  const int32_t minutes = file.ReadInteger(kDoorlockSection, key, fallback);
  // Both ends are allowed: with the limit at 7 * 24 * 60 = 10080, a value of 10080 or -10080 is
  // kept, while 10081 yields the fallback and one line in refused. The field gets the fallback,
  // but the file keeps its number until a Save replaces it.
  if (minutes >= -kLongestDelayMinutes && minutes <= kLongestDelayMinutes) return minutes;
  refused.push_back(FileName.string() + " 中 " + key + "=" + std::to_string(minutes) +
                    " 超出范围 (" + std::to_string(-kLongestDelayMinutes) + ".." +
                    std::to_string(kLongestDelayMinutes) + ")，改用默认值 " +
                    std::to_string(fallback));
  return fallback;
}

void TSysOption::Save() const {
  ini::IniFile file(FileName, kOptionFileCreated);
  // Comes first, so a failure to hash a clear-text password throws before any key has been
  // written.
  SavePassword(file);
  file.WriteInteger(kSysSection, "DoorlockPortNo", DoorlockPortNo);
  file.WriteInteger(kSysSection, "HandPortNo", HandPortNo);
  file.WriteInteger(kSysSection, "PolicePortNo", PolicePortNo);
  file.WriteInteger(kSysSection, "MemberPortNo", MemberPortNo);
  file.WriteInteger(kSysSection, "ScanPortNo", ScanPortNo);
  file.WriteBool(kSysSection, "WriteLog", WriteLog);

  file.WriteInteger(kDoorlockSection, "DelayMinutes", DelayMinutes);
  file.WriteInteger(kDoorlockSection, "DelayMinutes2", DelayMinutes2);
  file.WriteBool(kDoorlockSection, "UseNativeDoorlockDb", UseNativeDoorlockDb);
  file.WriteBool(kDoorlockSection, "SaveDoorlockRecord", SaveDoorlockRecord);
  file.WriteBool(kDoorlockSection, "AutoReadDoorCard", AutoReadDoorCard);
  WriteGbkText(file, kDoorlockSection, "PmsServer", PmsServer);
  file.WriteInteger(kDoorlockSection, "PmsServerPort", PmsServerPort);
}

bool TSysOption::PasswordMatches(std::string_view entry) const {
  // The clear-text branch serves a password that came from the file or the constructor unhashed;
  // after SetPassword the comparison goes through the hash.
  return IsHashed(Password) ? HashMatches(Password, entry) : ClearTextMatches(Password, entry);
}

// Hash finishes before the assignment, so if it throws, the previous password stays in force. The
// change lives in memory only until Save is called.
void TSysOption::SetPassword(std::string_view password) { Password = Hash(password); }

// The value is taken as it stands, hashed or not; an empty value is an empty password, not a
// missing one.
void TSysOption::LoadPassword(const ini::IniFile& file) {
  // A missing key brings back the initial password rather than keeping the present one, so a Load
  // discards a SetPassword that was not saved.
  Password = ReadGbkText(file, kSysSection, "Password", initialAdminPassword_);
}

void TSysOption::SavePassword(ini::IniFile& file) const {
  // An existing hash is written unchanged, since hashing it again would make the hash text itself
  // the password. The method is const: a clear-text Password stays clear in memory, and each
  // further Save hashes it anew with a fresh salt, so the stored text differs although the
  // password is the same. Once written, the key takes precedence over the initial password at the
  // next Load.
  WriteGbkText(file, kSysSection, "Password", IsHashed(Password) ? Password : Hash(Password));
}

}  // namespace lockgate
