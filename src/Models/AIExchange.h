#pragma once

#include "AI/AnswerActionPlanner.h"
#include "Models/Coding/JsonCoding.h"
#include "Models/PromptActivitySnapshot.h"
#include "Models/QuickPrompt.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace velmora {

// How an assistant request ended.
struct AIExchangeStatus
{
    enum Value { inProgress, succeeded, failed, cancelled, superseded };
    Value value;
    constexpr AIExchangeStatus(Value v)
        : value(v)
    { }
    QString rawValue() const;
    static std::optional<AIExchangeStatus> fromRawValue(const QString &raw);
    static QList<AIExchangeStatus> allCases();
    friend bool operator==(AIExchangeStatus, AIExchangeStatus) = default;
};
size_t qHash(AIExchangeStatus status, size_t seed = 0) noexcept;

// The user's rating of an answer.
struct AnswerFeedback
{
    struct Rating
    {
        enum Value { helpful, unhelpful };
        Value value;
        constexpr Rating(Value v)
            : value(v)
        { }
        QString rawValue() const;
        static std::optional<Rating> fromRawValue(const QString &raw);
        static QList<Rating> allCases();
        friend bool operator==(Rating, Rating) = default;
    };

    static constexpr qsizetype maxNoteCharacters = 2000;

    Rating rating = Rating::helpful;
    std::optional<QString> note; // the user's comment
    QDateTime at; // when the rating was given

    // Trims the note; a blank note becomes absent, a long one keeps its first 2000 characters.
    AnswerFeedback(Rating rating, const std::optional<QString> &note, const QDateTime &at);

    bool operator==(const AnswerFeedback &) const = default;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // The note is taken as stored: not trimmed or cut again.
    static AnswerFeedback fromJson(
        const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};
size_t qHash(AnswerFeedback::Rating rating, size_t seed = 0) noexcept;

// One question put to the in-call assistant with its answer, as kept in a call's history.
struct AIExchange
{
    QUuid id;
    QString prompt; // the full prompt text sent to the model
    QString answer;
    QDateTime at; // when it was put into the history
    std::optional<QDateTime> promptedAt;
    std::optional<QString> promptID; // the quick prompt it came from; "freeform" for a typed question
    std::optional<QString> echo; // the user's own short wording of the question
    std::optional<QDateTime> completedAt;
    AIExchangeStatus status = AIExchangeStatus::inProgress;
    QList<QuickPrompt> followUpPrompts;
    QList<AnswerActionPlanner::Action> answerActions;
    std::optional<AnswerFeedback> feedback;
    std::optional<PromptActivitySnapshot> activity;

    bool operator==(const AIExchange &) const = default;

    // Ended (a whole answer, stopped, superseded or failed) with an answer that is not blank and,
    // when it failed, not the failure's "Error: …" message.
    bool isArchivable() const;
    // Archivable and ended as a whole answer: one stopped for a newer request is not.
    bool isWholeAnswer() const;

    QJsonObject toJson(const CodingOptions &options = {}) const;
    // A missing status is inferred from the answer; a malformed activity is dropped, never fatal.
    static AIExchange fromJson(const QJsonValue &value, const CodingOptions &options = {}, const QString &path = {});
};

// The question line shown above an answer.
namespace PromptEcho {
using TitleLookup = std::function<std::optional<QString>(const QString &promptID)>;
// The trimmed echo; else the trimmed title of the prompt id (never looked up for "freeform");
// else the full prompt, untouched.
QString text(const std::optional<QString> &promptID, const QString &fullPrompt, const std::optional<QString> &echo,
    const TitleLookup &titleFor);
} // namespace PromptEcho

// A picture attached to the next prompt; kept in memory only.
struct Attachment
{
    QUuid id;
    QString name;
    QByteArray imageData; // the encoded picture

    bool operator==(const Attachment &) const = default;
};

// What the composer's attach menu is importing.
struct AttachKind
{
    enum Value { image, file, folder, audio, video };
    Value value;
    constexpr AttachKind(Value v)
        : value(v)
    { }
    // Unique per case within one run; never stored.
    int id() const { return int(value); }
    static QList<AttachKind> allCases();
    friend bool operator==(AttachKind, AttachKind) = default;
};
size_t qHash(AttachKind kind, size_t seed = 0) noexcept;

} // namespace velmora
