#pragma once

#include "GroundingSnippet.h"
#include "Models/CallTheme.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <optional>

namespace velmora {

// Chooses and shapes the connected-app reads put in front of the model.
struct GroundingContextPolicy
{
    // Budgets used when the caller gives none.
    static constexpr int defaultCharacterLimit = 6000;
    static constexpr int defaultSourceLimit = 5;

    // The snippets to show, in the order to show them and with their texts as shown:
    // 1. nothing for a limit below one; a snippet whose text is blank, or that repeats an earlier
    //    one of the same source (case, spacing and punctuation aside), is left out;
    // 2. ranked by how many of the query's meaningful terms its text and read-for question hold,
    //    then fresh reads before stale cached copies, then the given order; the first
    //    `sourceLimit` are kept;
    // 3. each is cut into sentences, and a sentence that says nearly what an accepted one of any
    //    snippet said is left out; a snippet left with none is dropped once any sentence is in;
    // 4. the character limit is shared out in rank order, each taking whole sentences within an
    //    even share of what is left (a first sentence too long is clipped at a word, with "…").
    // Every snippet shown is a copy with a new id. Never fails.
    static QList<GroundingSnippet> optimizedSnippets(const QList<GroundingSnippet> &snippets, const QString &query,
        std::optional<int> characterLimit = std::nullopt, std::optional<int> sourceLimit = std::nullopt);

    // One source a grounding round may read: its id ("mcp:" + server id or "team:" + service),
    // the words that describe it, and the call themes it is especially useful for.
    struct SourceCandidate
    {
        QString id;
        QString searchableText;
        QSet<CallTheme> strongFor;
        friend bool operator==(const SourceCandidate &, const SourceCandidate &) = default;
    };
    // Sources selected when the caller asks for no number.
    static constexpr int defaultSelectedSources = 4;
    // A query with a concrete identifier (letters with digits, or a word of three or more
    // characters in capitals) or with any meaningful term is worth a connector read.
    static bool retrievalIsWorthwhile(const QString &query);
    // The sources to read, best first: those strong for the query's call theme, then those whose
    // id is a query term, then by how many of their words the query shares, then in the given
    // order. At most `requestedLimit` (4 when none; none below 1); none for a query not worth a
    // read. Sources that match nothing still fill the places left.
    static QList<SourceCandidate> selectSources(
        const QList<SourceCandidate> &candidates, const QString &query, std::optional<int> requestedLimit);
    // The query-relevant words of a text: folded, split at anything but letters and numbers,
    // simple plurals made singular, single letters and boilerplate words left out.
    static QSet<QString> meaningfulTerms(const QString &text);
    // Two texts' sorted meaningful terms say nearly the same: both non-empty and equal as sets, or
    // with the same terms holding a digit, at least 4 terms each and at least 0.78 of their union
    // in common.
    static bool nearDuplicate(const QStringList &a, const QStringList &b);

    // A background read's query: the goal (white space collapsed) clipped at a word to half of
    // `maxChars` (at most 110), " — now: " and as much of the end of the last 600 characters of
    // the transcript as still fits, starting at a word. Only one of them with text: that text,
    // clipped to `maxChars` (the goal from its start, the transcript from its end). Empty below 1.
    static QString backgroundQuery(const QString &goal, const QString &recentTranscript, qsizetype maxChars);
    // The text when it has at most `cap` characters; otherwise its first cap − 1 characters cut
    // back to their last white space (when text remains before it), trimmed, and "…". Empty for
    // a cap below 1, "…" for a cap of 1.
    static QString clippedAtBoundary(const QString &text, qsizetype cap);

    // How a request's source slots divide: the ledger first, then connector results, and what
    // is left (`remainder`) for the workspace suites. All three are never negative.
    struct SourceSlotPlan
    {
        int ledger = 0;
        int afterLedger = 0;
        int remainder = 0;
        friend bool operator==(const SourceSlotPlan &, const SourceSlotPlan &) = default;
    };
    struct DirectSlotPlan
    {
        int google = 0;
        int microsoft = 0;
        friend bool operator==(const DirectSlotPlan &, const DirectSlotPlan &) = default;
    };
    static SourceSlotPlan sourceSlotPlan(int totalLimit, int ledgerResults, int connectorResults);
    // Google takes the larger half of an odd remainder; a share one suite cannot use goes to the
    // other, up to its own number of services.
    static DirectSlotPlan directProviderSlots(int remainder, int googleServices, int microsoftServices);

    // The form a query keys caches by: composed, lower case, white space runs as one space,
    // trimmed of white space and then of ".,;:!?".
    static QString canonicalQuery(const QString &text);
};

} // namespace velmora
