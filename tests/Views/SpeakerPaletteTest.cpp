/*
 * Pins how a transcript line gets its colour: the stored speaker name is hashed and the hash picks
 * one of eight palette entries, while microphone lines and unnamed lines have tokens of their own.
 * The expected hashes and indexes are literal values, so a change to the hash, the palette order
 * or the treatment of names fails here instead of quietly recolouring speakers.
 */
#include "DesignSystem/SpeakerPalette.h"

#include "Models/TranscriptEntry.h"

#include <QDateTime>
#include <QUuid>

#include <gtest/gtest.h>

#include <optional>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// The id and time differ from call to call, so the expected colours hold only if they rest on the
// source and speaker.
TranscriptEntry line(TranscriptSource source, std::optional<QString> speaker)
{
    return TranscriptEntry(QUuid::createUuid(), source, u"hello"_s, QDateTime::currentDateTimeUtc(), speaker);
}

TEST(SpeakerPalette, hashesUtf8WithFnv1a)
{
    EXPECT_EQ(SpeakerPalette::stableHash(u"a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(SpeakerPalette::stableHash(u""), 0xcbf29ce484222325ULL);
}

TEST(SpeakerPalette, colorsNamedFarSideLinesByTheHashOfTheNameAsStored)
{
    const QColor palette[] = { Theme::speakerThem.resolve(ColorScheme::light), QColor(0x55606E), QColor(0x2F7E7A),
        QColor(0xA34E7C), QColor(0xB07A2A), QColor(0x4A5AA8), QColor(0x8A6A4F), QColor(0x5E7A33) };
    // The indexes agree with the hash modulo 8: a single space hashes to a number whose low byte
    // is 0x7f, and 127 modulo 8 is 7. Names are not trimmed, so "Alice" gives 7, "Alice " 5 and "
    // Alice" 1. Two names may share a colour, as Bob and Speaker 2 do.
    const std::pair<QString, int> cases[] = {
        { u"Anna"_s, 3 },
        { u"Bob"_s, 4 },
        { u"Speaker 2"_s, 4 },
        { u"Speaker 1"_s, 5 },
        { u"Speaker 3"_s, 7 },
        { u"Alice"_s, 7 },
        { u"Иван"_s, 0 },
        { u"Alice "_s, 5 },
        { u" Alice"_s, 1 },
        { u" "_s, 7 },
    };
    for (const auto &[name, index] : cases) {
        const DynamicColor color = SpeakerPalette::color(line(TranscriptSource::system, name));
        EXPECT_EQ(color.resolve(ColorScheme::light), palette[index]) << name.toStdString();
        // Index 0 is left out because it is a theme token, which may resolve differently in the
        // dark scheme.
        if (index != 0)
            EXPECT_EQ(color.resolve(ColorScheme::dark), palette[index]) << "fixed in both schemes: " << index;
    }
}

// The source is decided before the name: Anna on the microphone side gets the local token, though
// the same name on the system side has index 3.
TEST(SpeakerPalette, givesTheLocalAndUnnamedSidesTheirOwnTokens)
{
    EXPECT_EQ(SpeakerPalette::color(line(TranscriptSource::mic, u"Anna"_s)), Theme::speakerYou);
    EXPECT_EQ(SpeakerPalette::color(line(TranscriptSource::mic, std::nullopt)), Theme::speakerYou);
    EXPECT_EQ(SpeakerPalette::color(line(TranscriptSource::system, std::nullopt)), Theme::speakerThem);
    EXPECT_EQ(SpeakerPalette::color(line(TranscriptSource::system, u""_s)), Theme::speakerThem);
    EXPECT_EQ(SpeakerPalette::color(line(TranscriptSource::system, u"Иван"_s)), Theme::speakerThem)
        << "index 0 is the far side's own token, following the scheme";
}

} // namespace

} // namespace VELMORA_UNITY_ID
