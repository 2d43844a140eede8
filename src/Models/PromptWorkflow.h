#pragma once

#include "Integrations/GoogleService.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace velmora {

struct QuickPrompt;

// A kind of source an assistant request is about.
struct SourceIntent
{
    enum Value {
        calendar,
        documents,
        meetings,
        tasks,
        crm,
        incidents,
        teamChat,
        boards,
    };
    Value value;
    constexpr SourceIntent(Value v)
        : value(v)
    { }

    QString rawValue() const;
    static std::optional<SourceIntent> fromRawValue(const QString &raw);
    static QList<SourceIntent> allCases();
    friend bool operator==(SourceIntent, SourceIntent) = default;
};

inline size_t qHash(SourceIntent intent, size_t seed = 0) noexcept
{
    return size_t(intent.value) ^ seed;
}

// How the read query of a workflow is formed: the call goal (or the transcript's tail), or the
// topics or the checkable claims a model lists from the recent transcript.
struct QueryStrategy
{
    enum Value {
        goal,
        topics,
        claims,
    };
    Value value;
    constexpr QueryStrategy(Value v)
        : value(v)
    { }

    // "goal", "topics" or "claims", as the cache key writes it.
    QString name() const;
    static QList<QueryStrategy> allCases();
    friend bool operator==(QueryStrategy, QueryStrategy) = default;
};

inline size_t qHash(QueryStrategy strategy, size_t seed = 0) noexcept
{
    return size_t(strategy.value) ^ seed;
}

// What one assistant request reads from the connected apps before it answers.
struct PromptWorkflow
{
    // Connector ids, compared by their compact key (PromptWorkflows::normalize without spaces).
    QSet<QString> servers;
    QSet<GoogleService> googleServices;
    // When empty, the kinds follow from the other fields (PromptWorkflows::relevantIntents).
    QSet<SourceIntent> sourceIntents;
    bool includeTeam = false;
    bool includeLedger = false;
    QueryStrategy queryStrategy = QueryStrategy::goal;
    int maxCharsPerSource = 3000;
    // An audit instruction for a second pass over the composed answer.
    std::optional<QString> refine;

    // A copy whose servers also hold `serverIDs`.
    PromptWorkflow addingServers(const QSet<QString> &serverIDs) const;
    // The canonical text of the whole workflow, independent of set order; it begins the key of the
    // grounding read cache.
    QString groundingShapeKey() const;

    bool operator==(const PromptWorkflow &) const = default;
};

namespace PromptWorkflows {

// The built-in workflows by quick-prompt id, plus "goal" for the live watches.
const QHash<QString, PromptWorkflow> &byID();
// The built-in row for the prompt's id, else a workflow inferred from its title and text.
PromptWorkflow workflowFor(const QuickPrompt &prompt);

// The rules below are internal to the workflows and their grounding texts.

// Splits ASCII camel case, folds diacritics and width, lower-cases, and joins the words (runs of
// letters and numbers) with single spaces.
QString normalize(const QString &text);
// The intents with a keyword that occurs as whole words in the normalized text.
QSet<SourceIntent> inferIntents(const QString &text);
// The keywords of each intent, lower case.
const QHash<SourceIntent, QStringList> &intentKeywords();
// The workflow's own intents, else those its connectors, Google services and team flag cover.
QSet<SourceIntent> relevantIntents(const PromptWorkflow &workflow);
// The workflow that reads nothing.
const PromptWorkflow &transcriptOnlyWorkflow();
// The normalized id without spaces, under which connector ids compare.
QString compactKey(const QString &serverID);

} // namespace PromptWorkflows

} // namespace velmora
