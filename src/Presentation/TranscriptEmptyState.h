#pragma once

#include "Models/Persistence/PendingTranscript.h"
#include "Models/Transcription/TranscriptionRemedy.h"

#include <QString>

namespace velmora::TranscriptEmptyState {

// The transcription route's state as the empty transcript explains it.
enum class Transcription { idle, preparing, ready, failed };

// The colour tokens the empty state draws with; the view maps them to the theme.
enum class Colour { accent, accentSoft, recordRed, dangerSoft };

// What the empty transcript says: a symbol on a soft disc, a title and a message, and whether the
// pulsing dots show that something is under way.
struct Presentation
{
    QString symbol;
    Colour tint = Colour::accent;
    Colour softTint = Colour::accentSoft;
    QString title;
    QString message;
    bool showsActivity = false;

    friend bool operator==(const Presentation &, const Presentation &) = default;
};

// What a failed route's advice may name.
using Remedies = TranscriptionRemedy::Offers;

// `recording` is true only while the call records (a paused call is not recording); `failure` is
// the failed route's message, `downloadSize` the on-device model's approximate size ("~480 MB"),
// each read only in its state.
Presentation presentation(bool recording, Transcription transcription, const QString &failure = {},
    const QString &downloadSize = {}, Remedies remedies = {});
// A stopped call whose words wait for its kept audio to be decoded: why, and what becomes of
// them; `transcribing` while they are being made.
Presentation pending(const PendingTranscript &pending, bool transcribing);

} // namespace velmora::TranscriptEmptyState
