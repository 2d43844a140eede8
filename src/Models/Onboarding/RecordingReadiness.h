#pragma once

#include "CaptureProbe.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// What still stands between the user and a working recording.
namespace RecordingReadiness {

// In the order missing() reports them.
enum class Requirement {
    microphone,
    systemAudio,
    transcriptionModel, // the on-device model, when the route in effect needs it
    affirmation, // the user's recording responsibility ("consent.recording")
};
const QList<Requirement> &allRequirements();

// The on-device speech model as readiness sees it.
struct ModelState
{
    enum class Kind {
        notNeeded, // the route in effect does not run on the device
        notPrepared, // it does, and the model is not on disk
        preparing,
        ready,
        failed, // with `message`
    };
    Kind kind = Kind::notNeeded;
    QString message;

    static ModelState notNeeded() { return { Kind::notNeeded, {} }; }
    static ModelState notPrepared() { return { Kind::notPrepared, {} }; }
    static ModelState preparing() { return { Kind::preparing, {} }; }
    static ModelState ready() { return { Kind::ready, {} }; }
    static ModelState failed(QString message) { return { Kind::failed, std::move(message) }; }

    // The message only tells failures apart.
    friend bool operator==(const ModelState &a, const ModelState &b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

struct Snapshot
{
    bool microphoneGranted = false;
    bool systemAudioGranted = false;
    ModelState model;
    bool affirmed = false;
    // The latest capture check, when the holder of the snapshot ran one; advisory only.
    std::optional<CaptureProbe::Verdict> probeVerdict;
    // A cloud route could be chosen instead of the device.
    bool cloudAvailable = false;

    friend bool operator==(const Snapshot &, const Snapshot &) = default;
};

// The requirements that do not hold, in declaration order; empty when recording can start.
QList<Requirement> missing(const Snapshot &snapshot);
// Why a recording cannot start yet, from the first missing requirement; none when nothing is.
std::optional<QString> startBlockedReason(const Snapshot &snapshot);
// Set up for a call: nothing missing but possibly the model (a download never holds back the
// tour or the collapsed panel).
bool preparedForCall(const Snapshot &snapshot);

} // namespace RecordingReadiness

} // namespace velmora
