/*
 * Chooses the symbol, colours, title and message for a transcript without lines, from the
 * arguments alone. One function covers the live route, the other a stopped call whose words are
 * still to be made; the caller picks between them.
 */
#include "TranscriptEmptyState.h"

#include "Models/Transcription/TranscriptionRemedy.h"
#include "Platform/PlatformWording.h"

using namespace Qt::StringLiterals;

namespace velmora::TranscriptEmptyState {

Presentation presentation(
    bool recording, Transcription transcription, const QString &failure, const QString &downloadSize, Remedies remedies)
{
    // Checked first, so the route has no say outside a recording: a failed route still reads
    // "Nothing captured yet" then.
    if (!recording)
        return { u"waveform"_s, Colour::accent, Colour::accentSoft, u"Nothing captured yet"_s,
            u"Press Start recording to capture system audio and your mic."_s, false };
    switch (transcription) {
    case Transcription::preparing:
        return { u"arrow.down.circle"_s, Colour::accent, Colour::accentSoft, u"Preparing on-device model"_s,
            u"First run downloads the private speech model once ("_s + downloadSize
                + u"). This can take a minute — after that, transcription is instant and never leaves "_s
                + PlatformWording::yourComputer() + u"."_s,
            true };
    case Transcription::failed:
        return { u"exclamationmark.triangle"_s, Colour::recordRed, Colour::dangerSoft, u"Transcription unavailable"_s,
            failure + u"\n\n"_s + TranscriptionRemedy::advice(remedies), false };
    // While the call records, an idle route reads the same as a ready one.
    case Transcription::idle:
    case Transcription::ready:
        break;
    }
    return { u"ear"_s, Colour::recordRed, Colour::dangerSoft, u"Listening to the room"_s,
        u"Transcript lines will appear here as people speak."_s, true };
}

Presentation pending(const PendingTranscript &pending, bool transcribing)
{
    // Checked before the reason, so a new attempt after a failed decode shows progress and not the
    // warning.
    if (transcribing)
        return { u"waveform"_s, Colour::accent, Colour::accentSoft, u"Writing the transcript"_s,
            u"From the audio kept on "_s + PlatformWording::thisComputer()
                + u". Lines appear here when they are done."_s,
            true };
    // The reason picks the symbol and both colours together; the title is the same either way.
    const bool failed = pending.reason == PendingTranscript::Reason::decodeFailed;
    return { failed ? u"exclamationmark.triangle"_s : u"waveform"_s, failed ? Colour::recordRed : Colour::accent,
        failed ? Colour::dangerSoft : Colour::accentSoft, u"No transcript yet"_s,
        pending.explanation() + u"\n\n"_s + pending.outlook(), false };
}

} // namespace velmora::TranscriptEmptyState
