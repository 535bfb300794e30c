/*
 * Copies seven text settings between the fields of an object and one section of an ini file, and
 * maps the port name to a number. One table ties each key to its field and default, and the
 * constructor, Load and Save all walk it, so a new text setting needs a field and a table row but
 * no further code here.
 */
#include "lockgate/base/OptionUnit.h"

#include <utility>

#include "lockgate/base/GbkProfileText.h"
#include "platform/ini/ini.h"

namespace lockgate {
namespace {

constexpr const char* kSection = "DoorlockOption";
constexpr int kSoftwareCode = 30;

struct TextKey {
  const char* name;
  // A pointer to member, so the table can be constant and serve every TOption; this->*key.field
  // picks the field of the object at hand.
  std::string TOption::*field;
  const char* default_value;
};

// Load and save order.
const TextKey kKeys[] = {
    {"PortName", &TOption::PortName, "COM1"},
    {"SoftwareName", &TOption::SoftwareName, "TQ 2.1"},
    {"Server", &TOption::Server, "(local)"},
    {"EncoderName", &TOption::EncoderName, "手动发行机"},
    {"TMEncoderName", &TOption::TMEncoderName, "DS9097U"},
    {"CommonGate", &TOption::CommonGate, "00"},
    {"DT", &TOption::DT, ""},
};

struct PortCode {
  const char* name;
  int code;
};

const PortCode kPortCodes[] = {{"USB", 0},  {"COM1", 1}, {"COM2", 2}, {"COM3", 3},
                               {"COM4", 4}, {"COM5", 5}, {"COM6", 6}};
constexpr int kUnknownPortCode = 0;

}  // namespace

TOption::TOption(std::filesystem::path fileName) : FileName(std::move(fileName)) {
  for (const TextKey& key : kKeys) this->*key.field = key.default_value;
}

void TOption::Load() {
  const ini::IniFile file(FileName);
  for (const TextKey& key : kKeys) {
    // The fallback is the table's default, not the field's present value, so loading again after a
    // key was removed resets that field.
    this->*key.field = ReadGbkText(file, kSection, key.name, key.default_value);
  }
}

void TOption::Save() const {
  ini::IniFile file(FileName, kOptionFileCreated);
  for (const TextKey& key : kKeys) WriteGbkText(file, kSection, key.name, this->*key.field);
}

int TOption::PortNumber() const {
  for (const PortCode& port : kPortCodes) {
    // Compares the characters, case included: "COM3" gives 3, while "com3" matches no row and
    // falls through to 0.
    if (PortName == port.name) return port.code;
  }
  return kUnknownPortCode;
}

int TOption::SoftwareCode() const { return kSoftwareCode; }

}  // namespace lockgate
