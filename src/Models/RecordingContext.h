#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>

#include <optional>

// What is being recorded: the user's choice of recording type and the concrete kind the rest
// of the app works with, so that a tutorial or a podcast is never treated as a meeting.
namespace velmora {

// The concrete kind of a recording. Coded as its raw text.
struct RecordingContextKind
{
    enum Value { meeting, tutorial, lecture, interview, podcast, presentation };
    Value value;
    constexpr RecordingContextKind(Value v)
        : value(v)
    { }

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "Meeting", …, "Presentation / demo".
    QString label() const;
    // The sentence that tells the assistant how to read a recording of this kind.
    QString guidanceSentence() const;

    static std::optional<RecordingContextKind> fromRawValue(const QString &raw);
    static QList<RecordingContextKind> allCases();

    QJsonValue toJson(const CodingOptions &options = {}) const;
    static RecordingContextKind fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    friend bool operator==(RecordingContextKind, RecordingContextKind) = default;
};

size_t qHash(RecordingContextKind kind, size_t seed = 0) noexcept;

// The recording type the user chose for a call. Not hashable.
struct RecordingContextSelection
{
    // What the user picked; `automatic` uses the detected kind.
    struct Mode
    {
        enum Value { automatic, meeting, tutorial, video, lecture, interview, podcast, presentation, custom };
        Value value;
        constexpr Mode(Value v)
            : value(v)
        { }

        QString rawValue() const;
        QString id() const { return rawValue(); }
        // The kind a chosen mode stands for: none for `automatic` and `custom`; `video` is a lecture.
        std::optional<RecordingContextKind> preset() const;

        static std::optional<Mode> fromRawValue(const QString &raw);
        static QList<Mode> allCases();

        friend bool operator==(Mode, Mode) = default;
    };

    Mode mode = Mode::automatic;
    // The user's own name for the recording type; kept only for `custom`.
    std::optional<QString> customLabel;

    RecordingContextSelection() = default;
    // Sanitises the label and keeps it only for `custom`. Decoding stores values as they are.
    explicit RecordingContextSelection(Mode mode, const std::optional<QString> &customLabel = std::nullopt);

    // Collapses white space and line breaks to single spaces and keeps the first 80 characters;
    // absent when nothing is left.
    static std::optional<QString> sanitizeCustomLabel(const std::optional<QString> &label);

    bool isAutomatic() const { return mode == Mode::automatic; }
    // `detected` for automatic, else the mode's preset (absent for custom).
    std::optional<RecordingContextKind> resolvedKind(std::optional<RecordingContextKind> detected) const;
    // The effective kind's label, else the sanitised custom label or "Other recording".
    QString resolvedLabel(RecordingContextKind detected) const;
    // The line prompt builders put into the assistant's context.
    QString promptGuidance(RecordingContextKind detected) const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static RecordingContextSelection fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const RecordingContextSelection &) const = default;
};

} // namespace velmora
