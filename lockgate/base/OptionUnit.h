// The lock driver's settings: the seven keys of section DoorlockOption in Option.ini that
// describe the encoder and how LockCore is called. Texts are UTF-8 in memory and GBK in the
// file.
#pragma once

#include <filesystem>
#include <string>

namespace lockgate {

class TOption {
 public:
  // Holds the defaults until Load reads the file.
  explicit TOption(std::filesystem::path fileName);

  // Reads PortName, SoftwareName, Server, EncoderName, TMEncoderName, CommonGate, DT; a missing
  // file or key gives the key's default. Never creates the file.
  void Load();
  // Writes the same keys in the same order, each replacing its value in place and leaving the
  // rest of the file as it was. Throws ini::WriteError when the file cannot be written,
  // std::invalid_argument for a text holding a line break.
  void Save() const;

  // The port code LockCore's Init takes: "USB" 0, "COM1" to "COM6" 1 to 6 (exact text); any
  // other port name is 0, as USB is.
  int PortNumber() const;
  // The code LockCore knows this front-desk software by. SoftwareName is only shown and edited;
  // it does not change the code.
  int SoftwareCode() const;

  std::filesystem::path FileName;
  std::string PortName;
  std::string SoftwareName;
  std::string Server;
  // Kept only to be written back as read.
  std::string EncoderName;
  std::string TMEncoderName;
  std::string CommonGate;
  // The last argument of LockCore's NewKey and DupKey (the multi-lift setting).
  std::string DT;
};

}  // namespace lockgate
