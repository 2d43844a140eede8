#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velmora {

// One AI-assistant conversation brought in from a chat export, kept in the chat archive.
struct ChatArchiveEntry
{
    struct Turn
    {
        QString speaker; // "person" for the user's message, "assistant" for the model's
        QString text;

        bool operator==(const Turn &) const = default;
        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Turn fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
    };

    QString id; // the conversation's id from its export: outside text
    QString source; // "chatGPT", "claude" or "pasted"
    QString ownerAccountID;
    QString title;
    std::optional<QDateTime> updated;
    QList<Turn> turns;
    QDateTime importedAt;
    std::optional<QUuid> batchID;

    bool operator==(const ChatArchiveEntry &) const = default;

    // User-perceived characters over every turn's text.
    qsizetype characterCount() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static ChatArchiveEntry fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// One row of the archive's index: what lists and most searches need without opening the
// conversation.
struct ChatArchiveSummary
{
    QString id;
    QString source;
    QString ownerAccountID;
    QString title;
    std::optional<QDateTime> updated;
    qint64 characterCount = 0;
    QString preview; // one line of the conversation, at most 118 characters
    std::optional<QUuid> batchID;

    bool operator==(const ChatArchiveSummary &) const = default;

    // The row of an entry: its first line said by the person (else of its first turn), cut to
    // 117 characters and "…" when longer than 120.
    static ChatArchiveSummary of(const ChatArchiveEntry &entry);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static ChatArchiveSummary fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

} // namespace velmora
