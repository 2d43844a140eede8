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
    {
    }

    QString rawValue() const; // "local", "server", "deepgram", "whisper"
    static std::optional<TranscriptionEngine> fromRawValue(const QString &raw);
    static QList<TranscriptionEngine> allCases();

    QJsonValue toJson(const CodingOptions &options = {}) const;
    // Throws DecodingError: TypeMismatch for a non-string, DataCorrupted for an unknown text.
    static TranscriptionEngine fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    friend bool operator==(TranscriptionEngine, TranscriptionEngine) = default;
};

size_t qHash(TranscriptionEngine engine, size_t seed = 0) noexcept;

} // namespace velmora
