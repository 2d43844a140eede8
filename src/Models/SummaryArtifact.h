#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The meeting summary of a structured button. Decoded strictly from a model reply; one bad
// element anywhere rejects the whole artefact.
struct SummaryArtifact
{
    // A decision or a risk with the short verbatim words it rests on.
    struct QuotedItem
    {
        QString text {};
        std::optional<QString> quote {};
        std::optional<QString> speaker {};
        std::optional<QString> timestamp {}; // asked for as HH:mm:ss; kept as given

        bool operator==(const QuotedItem &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static QuotedItem fromJson(
            const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    struct Action
    {
        QString task {};
        std::optional<QString> owner {};
        std::optional<QString> due {};
        std::optional<bool> tracked {};

        bool operator==(const Action &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Action fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    // An earlier commitment reconciled against background from earlier meetings. The model is
    // asked for "kept", "slipped" or "reopened"; any other text is kept for the validator to report.
    struct Continuity
    {
        QString commitment {};
        QString status {};

        bool operator==(const Continuity &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Continuity fromJson(
            const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    QStringList tldr {};
    std::optional<QList<QuotedItem>> decisions {};
    std::optional<QList<Action>> actions {};
    std::optional<QStringList> openQuestions {};
    std::optional<QList<QuotedItem>> risks {};
    std::optional<QList<Continuity>> continuity {};
    std::optional<QStringList> parkingLot {};
    std::optional<QString> nextMeeting {};

    bool operator==(const SummaryArtifact &) const = default;

    // The answer text shown for the artefact; never ends with a line feed.
    QString markdown() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static SummaryArtifact fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    // The JSON between the reply's first "{" and last "}"; nothing when that does not decode.
    static std::optional<SummaryArtifact> fromModelReply(const QString &reply);
};

} // namespace velmora
