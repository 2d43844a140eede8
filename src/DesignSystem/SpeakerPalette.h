#pragma once

#include "DesignSystem/Theme.h"

#include <QStringView>

#include <cstdint>

namespace velmora {

class TranscriptEntry;

// The colour of a transcript line's speaker, the same for a name in every window and launch.
namespace SpeakerPalette {

// The 64-bit FNV-1a hash of the text's UTF-8 bytes.
std::uint64_t stableHash(QStringView text);

// Microphone lines: `Theme::speakerYou`; a named far-side line: one of eight colours by the hash of
// the name exactly as stored; an unnamed one: `Theme::speakerThem` (also the palette's first).
DynamicColor color(const TranscriptEntry &line);

} // namespace SpeakerPalette

} // namespace velmora
