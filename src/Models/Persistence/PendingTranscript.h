#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// Why a saved call has no words yet, or not all of them: no engine could decode some of its
// audio while it was recorded, so that audio is kept beside the call until the on-device engine
// makes its words. Kept under "pendingTranscript" of its saved call; calls with all their words
// carry none.
struct PendingTranscript
{
    enum class Reason {
        modelNotReady, // the on-device model was not on this computer yet
        offline, // its download needed the network, which was not there
        modelFailed, // the on-device model was there but did not load
        unavailable, // no engine of the call could decode it, for another reason
        decodeFailed, // the words were tried from the kept audio afterwards and could not be made
    };

    Reason reason = Reason::modelNotReady;
    // The failure's own words (plain text, capped). Only a failed decode's are quoted to the
    // user; what an engine said while the call recorded (a host, a file) is kept for support.
    std::optional<QString> detail {};

    bool operator==(const PendingTranscript &) const = default;

    // "modelNotReady", "offline", "modelFailed", "unavailable", "decodeFailed".
    static QString rawValue(Reason reason);
    // A reason this version does not know (written by a newer one) reads as `unavailable`, so
    // the call stays readable and keeps its audio.
    static Reason reasonFromRawValue(const QString &raw);

    // Why the words are missing, one sentence.
    QString explanation() const;
    // What becomes of them, one sentence.
    QString outlook() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // "reason" is required (a string); "detail" may be missing or null.
    static PendingTranscript fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
