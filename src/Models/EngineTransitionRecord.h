#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora {

// One switch of the transcription route, or one stop of a capture track, during a recording.
// Treated as constant: a record is appended, never edited.
struct EngineTransitionRecord
{
    QDateTime at;
    QString from; // e.g. "server:large-v3", "deepgram", "system-capture", "microphone"
    QString to; // e.g. "local:<model id>", "system-capture-stopped", "microphone-stopped"
    QString reason; // the notice shown, or the description of the failure
    qint64 audioSeconds = 0; // whole seconds since the recording started

    // Whole seconds from `recordingStartedAt` to `at`, truncated towards zero; 0 without a start.
    static qint64 audioSecondsSince(const std::optional<QDateTime> &recordingStartedAt, const QDateTime &at);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static EngineTransitionRecord fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const EngineTransitionRecord &) const = default;
};

} // namespace velmora
