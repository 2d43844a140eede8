#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

// The follow-up of a structured button: DACI decisions, action items and a chat-ready summary.
// Decoded strictly from a model reply; one bad element anywhere rejects the whole artefact.
struct TasksArtifact
{
    struct Daci
    {
        QString decision {};
        std::optional<QString> driver {};
        std::optional<QString> approver {};
        std::optional<QStringList> contributors {};
        std::optional<QStringList> informed {};

        bool operator==(const Daci &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Daci fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    // Also the unit of a task outside the structured button (answer actions, tracker write-back).
    struct Item
    {
        QString task {};
        std::optional<QString> owner {};
        std::optional<QString> due {};
        std::optional<QString> doneCheck {};
        std::optional<QString> dependency {};
        std::optional<QString> sourceRef {};
        std::optional<bool> tracked {};

        bool operator==(const Item &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Item fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    std::optional<QList<Daci>> dacis {};
    QList<Item> items {};
    std::optional<QString> slackSummary {};

    bool operator==(const TasksArtifact &) const = default;

    // The answer text shown for the artefact; never ends with a line feed.
    QString markdown() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static TasksArtifact fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    // The JSON between the reply's first "{" and last "}"; nothing when that does not decode.
    static std::optional<TasksArtifact> fromModelReply(const QString &reply);
};

} // namespace velmora
