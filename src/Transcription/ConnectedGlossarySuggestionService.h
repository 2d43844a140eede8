#pragma once

// Glossary terms proposed from short excerpts of the user's connected apps: the excerpts bounded
// and redacted, local pattern-based candidates, and one optional fast-model pass that cleans and
// ranks them, falling back to the local order. Reads no settings, files or network itself.

#include "Models/Integrations/ConnectedGlossarySuggestion.h"
#include "Models/MCP/GroundingSnippet.h"
#include "Platform/Async/Errors.h"

#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class Sleeper;
class TaskContext;
struct LLMModel;

// The connected apps were not read in time.
class ConnectedGlossarySuggestionError final : public TimeoutError
{
public:
    ConnectedGlossarySuggestionError();
    QString userMessage() const override;
};

namespace ConnectedGlossarySuggestionService {

// One bounded, redacted excerpt and the app it came from.
struct Source
{
    QString name;
    QString text;

    bool operator==(const Source &) const = default;
};

struct PreparedRequest
{
    QString system;
    // Already cut so that the prompt stays within 6,000 characters.
    QString user;
    // Best first, at most 72.
    QList<ConnectedGlossarySuggestion> candidates;
    int sourceCount = 0;
    int groundingChars = 0;
};

struct Generation
{
    // At most 24.
    QList<ConnectedGlossarySuggestion> suggestions;
    ConnectedGlossarySuggestionMetrics metrics;
    std::optional<QString> fallbackMessage;

    bool operator==(const Generation &) const = default;
};

// System text, user text and output-token limit → the model's whole reply. May run as a child
// task; throws what the gateway throws.
using Ranker = std::function<QCoro::Task<QString>(TaskContext, QString system, QString user, int outputTokens)>;
using SnippetProvider = std::function<QCoro::Task<QList<GroundingSnippet>>(TaskContext)>;

inline constexpr int rankerOutputTokens = 384;

QString systemText();

// At most three redacted sources in snippet order, one per app name (case-insensitive).
QList<Source> boundedSources(const QList<GroundingSnippet> &snippets);
// At most 72 local candidates, best first, leaving out the term keys in `known`.
QList<ConnectedGlossarySuggestion> extractCandidates(
    const QList<Source> &sources, const QSet<QString> &known, int minimumOccurrences);

// None when there is no bounded source or no candidate.
std::optional<PreparedRequest> prepare(
    const QList<GroundingSnippet> &snippets, const QString &existingGlossary, const QSet<QString> &rejectedKeys);

// Never throws but for nothing: no result when there is nothing to review, or when `context` was
// cancelled. `onPrepared` sees the request once, before any model call.
QCoro::Task<std::optional<Generation>> generate(TaskContext context, Sleeper &sleeper, QList<GroundingSnippet> snippets,
    QString existingGlossary, QSet<QString> rejectedKeys, LLMModel model, bool useFastModel, Ranker ranker,
    std::function<void(const PreparedRequest &)> onPrepared, double modelDeadlineSeconds);

// The provider's snippets, or ConnectedGlossarySuggestionError when the deadline passes first.
QCoro::Task<QList<GroundingSnippet>> loadSources(
    TaskContext context, Sleeper &sleeper, double deadlineSeconds, SnippetProvider provider);

// The steps below are the service's own; they are named here for the tests.
QString sanitizedTerm(const QString &raw);
int technicalBonus(const QString &term);
const QSet<QString> &genericWords();
std::optional<QString> extractJSONObjectOrArray(const QString &reply);
QList<ConnectedGlossarySuggestion> parseModelSuggestions(const QString &reply, const QList<GroundingSnippet> &snippets,
    const QList<ConnectedGlossarySuggestion> &candidates, const QString &existingGlossary,
    const QSet<QString> &rejectedKeys);
QString sanitizedReason(const QString &reason);

} // namespace ConnectedGlossarySuggestionService

} // namespace velmora
