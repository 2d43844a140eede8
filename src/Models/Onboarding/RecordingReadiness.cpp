/*
 * Works out from a Snapshot which requirements are still open and puts the first of them into
 * words. missing() is the base: startBlockedReason() speaks about its first entry, and
 * preparedForCall() checks that it holds nothing but the model. The order of the appends in
 * missing() therefore decides which sentence comes out. probeVerdict is not read here, so a silent
 * capture check adds no requirement.
 */
#include "RecordingReadiness.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::RecordingReadiness {

const QList<Requirement> &allRequirements()
{
    static const QList<Requirement> all {
        Requirement::microphone,
        Requirement::systemAudio,
        Requirement::transcriptionModel,
        Requirement::affirmation,
    };
    return all;
}

QList<Requirement> missing(const Snapshot &snapshot)
{
    QList<Requirement> result;
    if (!snapshot.microphoneGranted)
        result.append(Requirement::microphone);
    if (!snapshot.systemAudioGranted)
        result.append(Requirement::systemAudio);
    switch (snapshot.model.kind) {
    // A running download still counts as missing, which is how startBlockedReason() gets to its
    // download sentence.
    case ModelState::Kind::notPrepared:
    case ModelState::Kind::preparing:
    case ModelState::Kind::failed:
        result.append(Requirement::transcriptionModel);
        break;
    case ModelState::Kind::notNeeded:
    case ModelState::Kind::ready:
        break;
    }
    if (!snapshot.affirmed)
        result.append(Requirement::affirmation);
    return result;
}

std::optional<QString> startBlockedReason(const Snapshot &snapshot)
{
    const QList<Requirement> open = missing(snapshot);
    if (open.isEmpty())
        return std::nullopt;
    // With the microphone denied and the model failed, the microphone alone is named; the model's
    // turn comes once both audio permissions are granted.
    switch (open.first()) {
    case Requirement::microphone:
        return u"Recording needs access to your microphone."_s;
    case Requirement::systemAudio:
        return u"Recording needs access to other people's audio."_s;
    case Requirement::transcriptionModel:
        switch (snapshot.model.kind) {
        case ModelState::Kind::preparing: {
            // Start stays pressable while the model downloads; what waits for it is the transcript.
            QString text = u"Downloading the speech model — you can start now; the transcript begins when it lands. "
                           u"Set the goal and who is on the call meanwhile."_s;
            if (snapshot.cloudAvailable)
                text += u" Or pick a cloud engine under Transcript instead."_s;
            return text;
        }
        case ModelState::Kind::failed:
            return u"On-device transcription could not be prepared. Retry, or explore the example meanwhile."_s;
        case ModelState::Kind::notPrepared:
        // missing() does not report the model for notNeeded or ready, so these two are here just
        // to complete the switch.
        case ModelState::Kind::notNeeded:
        case ModelState::Kind::ready:
            return u"On-device transcription downloads once before the first recording."_s;
        }
        break;
    case Requirement::affirmation:
        return u"Confirm you understand your responsibility to participants."_s;
    }
    return std::nullopt;
}

bool preparedForCall(const Snapshot &snapshot)
{
    const QList<Requirement> open = missing(snapshot);
    // all_of is true for an empty list, so a snapshot with nothing missing passes too. A list of
    // transcriptionModel passes; adding affirmation to it fails.
    return std::all_of(open.begin(), open.end(),
        [](Requirement requirement) { return requirement == Requirement::transcriptionModel; });
}

} // namespace velmora::RecordingReadiness
