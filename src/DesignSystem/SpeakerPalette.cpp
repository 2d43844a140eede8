/*
 * Picks a line's colour by its source first, then by a hash of the speaker's name, so different
 * names can share a colour.
 */
#include "DesignSystem/SpeakerPalette.h"

#include "Models/TranscriptEntry.h"

#include <array>

namespace velmora {

namespace {
// One value for both of a DynamicColor's variants.
constexpr DynamicColor fixed(unsigned rgb)
{
    return dyn({ rgb }, { rgb });
}

constexpr std::array<DynamicColor, 8> colors = {
    Theme::speakerThem,
    fixed(0x55606E),
    fixed(0x2F7E7A),
    fixed(0xA34E7C),
    fixed(0xB07A2A),
    fixed(0x4A5AA8),
    fixed(0x8A6A4F),
    fixed(0x5E7A33),
};
} // namespace

std::uint64_t SpeakerPalette::stableHash(QStringView text)
{
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char byte : text.toUtf8()) {
        // Without the cast a signed char of 0x80 or more would sign-extend and flip the upper
        // bits.
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

DynamicColor SpeakerPalette::color(const TranscriptEntry &line)
{
    if (line.source() == TranscriptSource::mic)
        return Theme::speakerYou;
    if (line.speaker() && !line.speaker()->isEmpty())
        return colors[stableHash(*line.speaker()) % colors.size()];
    return Theme::speakerThem;
}

} // namespace velmora
