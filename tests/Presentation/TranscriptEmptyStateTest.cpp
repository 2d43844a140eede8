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
            failure + u"\n\nRetry from the audio setup, or pick another on-device model in Settings → Transcription."_s,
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

TEST(TranscriptEmptyState, aFailedRouteNamesOnlyTheRemediesThisBuildOffers)
{
    const QString failure = u"The model file ggml-base.bin could not be downloaded."_s;
    const struct
    {
        TranscriptEmptyState::Remedies remedies;
        QString advice;
    } cases[] = {
        { { true, false },
            u"Retry from the audio setup, or pick another on-device model in Settings → Transcription."_s },
        { { true, true },
            u"Retry from the audio setup, pick another on-device model, or switch to a cloud engine in Settings → "
            u"Transcription."_s },
        { { false, true },
            u"Check your connection, or switch to on-device transcription in Settings → Transcription."_s },
    };
    for (const auto &row : cases) {
        const QString message
            = TranscriptEmptyState::presentation(true, Transcription::failed, failure, {}, row.remedies).message;
        EXPECT_EQ(message, failure + u"\n\n"_s + row.advice) << row.remedies.onDevice << row.remedies.cloudAvailable;
        for (const char16_t *unreachable : { u"Deepgram", u"Whisper API" })
            EXPECT_FALSE(message.contains(QString::fromUtf16(unreachable)));
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
