#pragma once

#include "Models/Coding/JsonCoding.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// The multiple-choice questions the assistant may ask before answering an ambiguous request,
// the request held back meanwhile, and the user's answers.
namespace velmora {

struct ClarifyingQuestion
{
    struct Option
    {
        QUuid id;
        // Never empty when it came from a model reply.
        QString label;
        // What choosing this option changes; absent rather than empty from a model reply.
        std::optional<QString> detail;

        QJsonObject toJson(const CodingOptions &options = {}) const;
        static Option fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

        bool operator==(const Option &) const = default;
    };

    QUuid id;
    QString question;
    // A short caption; at most 14 characters from a model reply.
    QString header;
    // Two to four from a model reply, in the model's order.
    QList<Option> options;
    bool multiSelect = false;

    // The questions of a model reply, read from its first "{" through its last "}" so that prose
    // and code fences around the JSON are ignored: at most two, each with fresh ids. Anything
    // that does not decode gives no questions; it never fails.
    static QList<ClarifyingQuestion> decode(const QString &reply);

    QJsonObject toJson(const CodingOptions &options = {}) const;
    static ClarifyingQuestion fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});

    bool operator==(const ClarifyingQuestion &) const = default;
};

// A request held back while its clarifying questions are open. Never stored.
struct PendingClarification
{
    QUuid id;
    // The user's request as typed.
    QString prompt;
    QList<QByteArray> images;
    QList<ClarifyingQuestion> questions;

    bool operator==(const PendingClarification &) const = default;
};

// The user's answer to one clarifying question. Never stored.
struct ClarificationAnswer
{
    QUuid questionID;
    // The ids of the options picked.
    QSet<QUuid> selected;
    // Another answer the user typed; may be empty.
    QString other;

    // No option picked and nothing but white space typed.
    bool isEmpty() const;

    bool operator==(const ClarificationAnswer &) const = default;
};

} // namespace velmora
