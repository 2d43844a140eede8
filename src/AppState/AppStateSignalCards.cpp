#include "AppState.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::askSuggestion(const Suggestion &suggestion)
{
    const QList<Suggestion> &cards = suggestions.value();
    if (std::none_of(cards.cbegin(), cards.cend(), [&](const Suggestion &card) { return card.id == suggestion.id; }))
        return;
    SignalSeenLedger ledger = signalLedger.value();
    if (ledger.unseen.remove(suggestion.id))
        signalLedger = std::move(ledger);
    QuickPrompt prompt;
    prompt.id = u"suggestion"_s;
    prompt.title = suggestion.title;
    prompt.prompt = suggestion.title + u"\n\n"_s + suggestion.detail;
    runPrompt(prompt);
}

void AppState::dismissSuggestion(const QUuid &id)
{
    QList<Suggestion> remaining = suggestions.value();
    const auto found
        = std::find_if(remaining.cbegin(), remaining.cend(), [&](const Suggestion &card) { return card.id == id; });
    if (found != remaining.cend()) {
        dismissedSuggestionTitles.insert(suggestionTitleKey(found->title));
        remaining.removeIf([&](const Suggestion &card) { return card.id == id; });
        suggestions = std::move(remaining);
    }
    SignalSeenLedger ledger = signalLedger.value();
    if (ledger.unseen.remove(id))
        signalLedger = std::move(ledger);
}

} // namespace velmora
