// What the call running now has to say besides its result code, handed out by GetLastMessage:
// why it failed (naming the file and the setting), or what it had to put right on its way.
// Texts are UTF-8, file names included (see Utf8). The exports let one call in at a time, so one
// message serves them all.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lockcore {

// A new call begins: nothing said yet.
void ClearMessage();
// Adds a sentence; sentences are joined with a Chinese semicolon.
void AddMessage(std::string_view text);
const std::string& Message();

// A file's name in UTF-8 for a message, whatever the system's own encoding of names.
std::string Utf8(const std::filesystem::path& path);

}  // namespace lockcore
