#include "Presentation/TranscriptEmptyState.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using TranscriptEmptyState::Colour;
using TranscriptEmptyState::Transcription;

TEST(TranscriptEmptyState, explainsWhyNothingShowsForEveryRecordingAndRouteState)
{
    const QString failure = u"The speech model could not be loaded."_s;
    const struct
    {
        bool recording;
        Transcription transcription;
        const char16_t *symbol;
        Colour tint;
        Colour softTint;
        const char16_t *title;
        QString message;
        bool showsActivity;
    } cases[] = {
        // Not recording (a paused call included) says the same whatever the route does.
        { false, Transcription::idle, u"waveform", Colour::accent, Colour::accentSoft, u"Nothing captured yet",
            u"Press Start recording to capture system audio and your mic."_s, false },
        { false, Transcription::failed, u"waveform", Colour::accent, Colour::accentSoft, u"Nothing captured yet",
            u"Press Start recording to capture system audio and your mic."_s, false },
        { false, Transcription::preparing, u"waveform", Colour::accent, Colour::accentSoft, u"Nothing captured yet",
            u"Press Start recording to capture system audio and your mic."_s, false },
        { true, Transcription::idle, u"ear", Colour::recordRed, Colour::dangerSoft, u"Listening to the room",
            u"Transcript lines will appear here as people speak."_s, true },
        { true, Transcription::ready, u"ear", Colour::recordRed, Colour::dangerSoft, u"Listening to the room",
            u"Transcript lines will appear here as people speak."_s, true },
        { true, Transcription::preparing, u"arrow.down.circle", Colour::accent, Colour::accentSoft,
            u"Preparing on-device model",
            u"First run downloads the private speech model once (~480 MB). This can take a minute — after that, "
            u"transcription is instant and never leaves your computer."_s,
            true },
        { true, Transcription::failed, u"exclamationmark.triangle", Colour::recordRed, Colour::dangerSoft,
            u"Transcription unavailable",
            failure
                + u"\n\nCheck your connection, or switch the transcription engine in Settings (Deepgram / Whisper "
                  u"API)."_s,
            false },
    };
    for (const auto &row : cases) {
        const TranscriptEmptyState::Presentation shown
            = TranscriptEmptyState::presentation(row.recording, row.transcription, failure, u"~480 MB"_s);
        SCOPED_TRACE(testing::Message() << "recording " << row.recording << ", state " << int(row.transcription));
        EXPECT_EQ(shown.symbol, QString::fromUtf16(row.symbol));
        EXPECT_EQ(shown.tint, row.tint);
        EXPECT_EQ(shown.softTint, row.softTint);
        EXPECT_EQ(shown.title, QString::fromUtf16(row.title));
        EXPECT_EQ(shown.message, row.message);
        EXPECT_EQ(shown.showsActivity, row.showsActivity);
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
