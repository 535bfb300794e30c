// Link scrambling of key bytes and block data between the library and encoders whose version
// text qualifies. Pure functions; the encoder simulator uses them for its side of the link.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace wire::encoder {

// Scrambles a run in place: a running byte chains every byte twice, in two passes.
void ScrambleLink(std::span<uint8_t> bytes);
// Undoes ScrambleLink.
void DescrambleLink(std::span<uint8_t> bytes);

// True when an encoder with this version text scrambles its link. The text counts up to its
// first NUL.
bool VersionQualifiesForScrambling(std::string_view version);

}  // namespace wire::encoder
