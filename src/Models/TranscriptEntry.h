#pragma once

#include "Models/Transcription/TranscriptionEngine.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// The audio track a transcript line came from.
struct TranscriptSource
{
    enum Value {
        system, // what the machine played: the far side
        mic, // the local microphone: the user
    };
    Value value;

    constexpr TranscriptSource(Value v)
        : value(v)
    { }

    QString rawValue() const; // "system" / "mic"
    static std::optional<TranscriptSource> fromRawValue(const QString &raw);
    static QList<TranscriptSource> allCases();

    friend bool operator==(TranscriptSource, TranscriptSource) = default;
};

size_t qHash(TranscriptSource source, size_t seed = 0) noexcept;

// The language-drift mark of a line; raw values equal the case names.
struct TranscriptQualityMarker
{
    enum Value { possibleRussianLanguageDrift, recoveredRussianLanguageDrift };
    Value value;

    constexpr TranscriptQualityMarker(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<TranscriptQualityMarker> fromRawValue(const QString &raw);
    static QList<TranscriptQualityMarker> allCases();

    friend bool operator==(TranscriptQualityMarker, TranscriptQualityMarker) = default;
};

size_t qHash(TranscriptQualityMarker marker, size_t seed = 0) noexcept;

// Where a line's audio lies in the locally retained 16 kHz mono stream of a recording.
// Stored as given: an end that is not after the start is not corrected.
struct LocalAudioSampleRange
{
    QUuid recordingID;
    qint64 startSample = 0;
    qint64 endSample = 0; // one past the last sample

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static LocalAudioSampleRange fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const LocalAudioSampleRange &) const = default;
};

// One recognised line of a call's transcript. Immutable: edits build a new line that keeps `id`.
class TranscriptEntry final
{
public:
    // Keeps `endTimestamp` only when it is strictly later than `timestamp`.
    TranscriptEntry(QUuid id, TranscriptSource source, QString text, QDateTime timestamp,
        std::optional<QString> speaker = std::nullopt,
        std::optional<TranscriptionEngine> transcriptionEngine = std::nullopt,
        std::optional<TranscriptQualityMarker> qualityMarker = std::nullopt,
        std::optional<QString> preRecoveryText = std::nullopt, std::optional<QDateTime> endTimestamp = std::nullopt,
        std::optional<LocalAudioSampleRange> localAudioRange = std::nullopt);

    const QUuid &id() const { return m_id; }
    TranscriptSource source() const { return m_source; }
    const QString &text() const { return m_text; }
    const QDateTime &timestamp() const { return m_timestamp; }
    const std::optional<QDateTime> &endTimestamp() const { return m_endTimestamp; }
    const std::optional<LocalAudioSampleRange> &localAudioRange() const { return m_localAudioRange; }
    const std::optional<QString> &speaker() const { return m_speaker; }
    const std::optional<TranscriptionEngine> &transcriptionEngine() const { return m_transcriptionEngine; }
    const std::optional<TranscriptQualityMarker> &qualityMarker() const { return m_qualityMarker; }
    const std::optional<QString> &preRecoveryText() const { return m_preRecoveryText; }

    // The trimmed speaker; else none for the on-device engine; else "You" (mic) or "Them" (system).
    std::optional<QString> attributionLabel() const;
    // The recovered text, marked recovered; keeps the text from before the first recovery.
    TranscriptEntry applyingRussianDriftRecovery(const QString &recoveredText) const;
    // The same line with `speaker` as given (not trimmed); no value removes the name.
    TranscriptEntry replacingSpeaker(const std::optional<QString> &speaker) const;
    // The same line (same id and every other field) with another text.
    TranscriptEntry replacingText(const QString &text) const;
    // The same line naming another engine.
    TranscriptEntry replacingTranscriptionEngine(const std::optional<TranscriptionEngine> &engine) const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // A decoded end time is kept as stored, even when it is not later than the start.
    static TranscriptEntry fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const TranscriptEntry &) const = default;

private:
    QUuid m_id;
    TranscriptSource m_source;
    QString m_text;
    QDateTime m_timestamp;
    std::optional<QDateTime> m_endTimestamp;
    std::optional<LocalAudioSampleRange> m_localAudioRange;
    std::optional<QString> m_speaker;
    std::optional<TranscriptionEngine> m_transcriptionEngine;
    std::optional<TranscriptQualityMarker> m_qualityMarker;
    std::optional<QString> m_preRecoveryText;
};

// The not yet final text of one track. Its id is the track's raw value, so a list holds at
// most one per track. Not stored or coded.
struct ProvisionalLine
{
    TranscriptSource source;
    QString text;

    QString id() const { return source.rawValue(); }

    bool operator==(const ProvisionalLine &) const = default;
};

} // namespace velmora
