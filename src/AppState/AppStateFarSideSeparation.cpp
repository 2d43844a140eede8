// Whether the far side of a finished call was told apart, and what would tell it apart.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/TranscriptRules.h"

#include "Config/ConfigSelection.h"

using namespace Qt::StringLiterals;

namespace velmora {

// Sorts the far side of a call into one FarSideSeparation value by a fixed ladder in which the
// first match wins: a named speaker, no system lines at all, the two diarization flags, then the
// account. The free function reads only its arguments. The member version feeds it the store's
// present state, and the note made from the result is withheld while a session is live, starting
// or stopping.
FarSideSeparation appstate::farSideSeparation(const QList<TranscriptEntry> &transcript, bool canDiarize,
    bool hasDiarizationRoute, bool llmViaBackend, bool signedIn)
{
    bool anyFarSide = false;
    for (const TranscriptEntry &line : transcript) {
        if (line.source() != TranscriptSource::system)
            continue;
        anyFarSide = true;
        // A line without a speaker counts like the single far-side name.
        if (line.speaker() && *line.speaker() != u"Them"_s)
            return FarSideSeparation::speakersNamed;
    }
    if (!anyFarSide)
        return FarSideSeparation::noFarSideLines;
    if (canDiarize)
        return FarSideSeparation::labelAvailable;
    if (hasDiarizationRoute)
        return FarSideSeparation::audioReleased;
    // With llmViaBackend true and signedIn false this falls through to needsSignIn. Signing in
    // would change nothing for a model reached directly or an account already signed in, so both
    // end here.
    if (!llmViaBackend || signedIn)
        return FarSideSeparation::needsOwnKey;
    return FarSideSeparation::needsSignIn;
}

FarSideSeparation AppState::farSideSeparation() const
{
    return appstate::farSideSeparation(transcript.value(), canDiarize(), currentDiarizationRoute().has_value(),
        Config::llmViaBackend(), kestromConnected.value());
}

std::optional<QString> AppState::farSideSeparationNote() const
{
    const auto kind = m_recording->status().value().kind;
    if (isSessionLive() || kind == appstate::RecordingStatus::starting || kind == appstate::RecordingStatus::stopping)
        return std::nullopt;
    return farSideSeparation().postCallNote();
}

} // namespace velmora
