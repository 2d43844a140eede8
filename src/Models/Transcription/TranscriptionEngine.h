#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmora {

// The transcription route the user chose. Coded as its raw value, a single JSON string.
struct TranscriptionEngine
{
    enum Value { local, server, deepgram, whisper };
    Value value;

    constexpr TranscriptionEngine(Value v)
        : value(v)
    { }

    QString rawValue() const; // "local", "server", "deepgram", "whisper"
    static std::optional<TranscriptionEngine> fromRawValue(const QString &raw);
    static QList<TranscriptionEngine> allCases();
    // The identity of a route in lists: its raw value.
    QString id() const { return rawValue(); }
    // The name every engine message uses ("On this Mac — private", …).
    QString displayLabel() const;

    // The routes the app does not offer for selection: server and whisper. A stored withheld
    // route is still honoured while it can run.
    static QList<TranscriptionEngine> withheld();
    bool isWithheld() const;
    // allCases() without the withheld ones: local, deepgram. What the settings offer.
    static QList<TranscriptionEngine> selectableCases();

    QJsonValue toJson(const CodingOptions &options = {}) const;
    // Throws DecodingError: TypeMismatch for a non-string, DataCorrupted for an unknown text.
    static TranscriptionEngine fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    friend bool operator==(TranscriptionEngine, TranscriptionEngine) = default;
};

size_t qHash(TranscriptionEngine engine, size_t seed = 0) noexcept;

} // namespace velmora
