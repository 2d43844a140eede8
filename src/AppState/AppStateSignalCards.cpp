/*
 * Carries out what the user does with a suggestion card. Asking about a card turns it into a chat
 * prompt and starts a run, and leaves the card in the list; dismissing takes it out and remembers
 * the key of its title. Both look the card up by id, record the act in the dismissal journal and
 * clear the card from the unseen ledger. The list and the ledger are observed values, so changes
 * are made on a copy that is then assigned back.
 */
#include "AppState.h"

#include "AppState/StoreRules/ContextRules.h"

#include "AI/BlindSpotDismissalJournal.h"
#include "Config/Config.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The quick prompt an answer about a card is filed under.
QString signalCardsPromptID(SuggestionKind kind)
{
    switch (kind.value) {
    case SuggestionKind::question:
        return u"whattoask"_s;
    case SuggestionKind::risk:
        return u"risks"_s;
    case SuggestionKind::advice:
        return u"advice"_s;
    // These two kinds have no prompt of their own and leave the switch for the fact-check prompt,
    // as a value outside the listed kinds would.
    case SuggestionKind::missingInfo:
    case SuggestionKind::hypothesis:
        break;
    }
    return u"factcheck"_s;
}

} // namespace

void AppState::askSuggestion(const Suggestion &suggestion)
{
    // The card as it is listed now; a card gone meanwhile is not asked about.
    const QList<Suggestion> &cards = suggestions.value();
    const auto listed
        = std::find_if(cards.cbegin(), cards.cend(), [&](const Suggestion &card) { return card.id == suggestion.id; });
    if (listed == cards.cend())
        return;
    // Copied because the iterator points into the store's list, which may change during the steps
    // below.
    const Suggestion card = *listed;
    SignalSeenLedger ledger = signalLedger.value();
    // Assigned back only if the id was still unseen, so asking about a card already seen leaves
    // the ledger untouched.
    if (ledger.unseen.remove(card.id))
        signalLedger = std::move(ledger);
    copilotTab = CopilotTab::chat;
    BlindSpotDismissalJournal::shared().record(u"asked"_s, card.title, card.kind.rawValue());

    // A card titled "Budget" with the detail "No owner" gives "Budget — No owner"; with no detail
    // it gives just "Budget".
    const QString echo = card.detail.isEmpty() ? card.title : card.title + u" — "_s + card.detail;
    QString prompt = echo;
    // The branch dereferences claim and cheapTest, so isTestableHypothesis() has to imply that
    // both are set.
    if (card.isTestableHypothesis()) {
        prompt = u"Pressure-test this read on the call: "_s + *card.claim + u"\n\n"_s
            + u"The proposed way to settle it: "_s + *card.cheapTest + u"\n\n"_s
            + u"Is the read supported by what has actually been said? If so, sharpen the question. "_s
            + u"If not, say what would change your mind."_s;
    }
    const QString promptID = signalCardsPromptID(card.kind);
    // The echo travels beside the prompt, since for a testable hypothesis the two texts differ.
    run(prompt, {}, std::nullopt, promptID, echo, {}, blindSpotHandoff(card));
}

void AppState::dismissSuggestion(const QUuid &id)
{
    QList<Suggestion> remaining = suggestions.value();
    const auto found
        = std::find_if(remaining.cbegin(), remaining.cend(), [&](const Suggestion &card) { return card.id == id; });
    if (found != remaining.cend()) {
        // The title and kind are read before the removal, because removeIf invalidates the
        // iterator.
        dismissedSuggestionTitles.insert(appstate::suggestionTitleKey(found->title));
        BlindSpotDismissalJournal::shared().record(u"dismissed"_s, found->title, found->kind.rawValue());
        remaining.removeIf([&](const Suggestion &card) { return card.id == id; });
        suggestions = std::move(remaining);
    }
    // Done outside the branch above, so an id that has left the list is still cleared from the
    // unseen set.
    SignalSeenLedger ledger = signalLedger.value();
    if (ledger.unseen.remove(id))
        signalLedger = std::move(ledger);
}

std::optional<Suggestion> AppState::newestSignal() const
{
    if (suggestions.value().isEmpty())
        return std::nullopt;
    // Cards are taken to be in order of arrival, so the last one is the newest.
    return suggestions.value().constLast();
}

BlindSpotResearchHandoff AppState::blindSpotHandoff(const Suggestion &card) const
{
    const QSet<QString> muted = Config::mutedConnectedApps(userDefaults());
    QSet<QString> mutedProviders;
    // A citation with provider id "abc" is looked up as "mcp:abc". The set keeps one entry however
    // often a provider is cited, and a card without citations gives an empty set.
    for (const OpportunityCitation &citation : card.citations.value_or(QList<OpportunityCitation>()))
        if (muted.contains(u"mcp:"_s + citation.providerID))
            mutedProviders.insert(citation.providerID);
    return BlindSpotResearchHandoff(card, currentSessionID, useConnectedAppsInPrompts.value(), mutedProviders);
}

} // namespace velmora
