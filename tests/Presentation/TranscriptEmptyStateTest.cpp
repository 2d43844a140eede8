/*
 * Checks what an empty transcript tells the reader. presentation() takes the recording flag, the
 * state of the transcription route, the failure text, the download size and the possible remedies,
 * and returns a symbol, colours, a title, a message and an activity flag. The first test crosses
 * recording with the route state, and the second varies the remedies after a failure. Messages are
 * compared whole, so a change of wording has to be made here too.
 */
#include "Presentation/TranscriptEmptyState.h"

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

using TranscriptEmptyState::Colour;
using TranscriptEmptyState::Transcription;

// The route matters only while recording. Idle and ready then both promise lines to come,
// preparing explains the download, and failed leads with the failure text. The activity flag is
// true for the first three and false for a failure, where nothing is under way.
TEST(TranscriptEmptyState, explainsWhyNothingShowsForEveryRecordingAndRouteState)
{
    // Passed in for every row although only the failed recording shows it, so the exact comparison
    // catches it leaking into another message.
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
        // The size appears only in the preparing row, inside the parentheses. The remedies are
        // left at their defaults, which the failed row shows to be a retry or another on-device
        // model.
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

// An on-device route begins with the retry and adds the remedies at hand in a fixed order: another
// model, Parakeet, the cloud. One remedy is joined with "or", and three become a list with "or"
// before the last. A cloud route gets different advice: check the connection or switch to
// on-device.
TEST(TranscriptEmptyState, aFailedRouteNamesOnlyTheRemediesThatCanWorkHere)
{
    const QString failure = u"The model hub this computer reaches doesn't offer the Basic on-device model."_s;
    struct Case
    {
        const char *name;
        TranscriptEmptyState::Remedies remedies;
        QString advice;
    };
    // Fields not named keep their defaults, and the expected texts show which: the row
    // "everything" sets only the cloud and Parakeet, yet its advice also covers the retry and
    // another on-device model. A change of default would therefore alter rows that never mention
    // the field.
    const QList<Case> cases {
        { "another model", { .onDevice = true },
            u"Retry from the audio setup, or pick another on-device model in Settings → Transcription."_s },
        { "another model or the cloud", { .onDevice = true, .cloudAvailable = true },
            u"Retry from the audio setup, pick another on-device model, or switch to a cloud engine in Settings → "_s
            u"Transcription."_s },
        { "every other model refused", { .onDevice = true, .anotherOnDeviceModel = false },
            u"Retry from the audio setup."_s },
        { "every other model refused, Parakeet ready", { .anotherOnDeviceModel = false, .parakeetReady = true },
            u"Retry from the audio setup, or turn on Parakeet in Settings → Transcription."_s },
        { "every other model refused, the cloud", { .cloudAvailable = true, .anotherOnDeviceModel = false },
            u"Retry from the audio setup, or switch to a cloud engine in Settings → Transcription."_s },
        { "everything", { .cloudAvailable = true, .parakeetReady = true },
            u"Retry from the audio setup, pick another on-device model, turn on Parakeet, or switch to a cloud engine "_s
            u"in Settings → Transcription."_s },
        { "a cloud route", { .onDevice = false, .cloudAvailable = true },
            u"Check your connection, or switch to on-device transcription in Settings → Transcription."_s },
    };
    for (const Case &c : cases) {
        // The download size is empty because a failure message does not use it.
        const QString message
            = TranscriptEmptyState::presentation(true, Transcription::failed, failure, {}, c.remedies).message;
        EXPECT_EQ(message, failure + u"\n\n"_s + c.advice) << c.name;
        // The comparison above already fixes the text. This loop states the rule by itself, so it
        // still holds when somebody updates the expected advice.
        for (const char16_t *unreachable : { u"Deepgram", u"Whisper API", u"token" })
            EXPECT_FALSE(message.contains(QString::fromUtf16(unreachable))) << c.name;
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
