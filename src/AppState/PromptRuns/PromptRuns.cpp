// One entry for every quick prompt: refused when it has nothing to work on, adapted to the
// recording and the answer style, then dispatched by id to its own route or to an ordinary answer.
// Asking about a card runs the prompt of its kind with its evidence.

#include "PromptRuns.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/StoreRules/ContextRules.h"

#include "AI/BlindSpotDismissalJournal.h"
#include "AI/StructuredButtonService.h"
#include "Config/Config.h"
#include "Models/AI/SignalSeenLedger.h"
#include "Models/ImportedContextFile.h"
#include "Models/PromptSkill.h"
#include "Models/RecordingPromptAdapter.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// runPrompt compares these ids with the adapted prompt's id. Fact check keeps its own route in
// every case, while the other three reach theirs only when the text came through adaptation
// unchanged.
const QString promptRunsFactCheckID = u"factcheck"_s;
const QString promptRunsLogDecisionID = u"logdecision"_s;
const QString promptRunsTasksID = u"tasks"_s;
const QString promptRunsSummaryID = u"summary"_s;

// The quick prompt an answer about a card is filed under.
QString signalCardsPromptID(SuggestionKind kind)
{
    // Missing-info and hypothesis cards leave the switch and share the fact-check id. The id only
    // files the answer: askSuggestion calls runAnswer directly, so such a card does not go through
    // the fact-check route.
    switch (kind.value) {
    case SuggestionKind::question:
        return u"whattoask"_s;
    case SuggestionKind::risk:
        return u"risks"_s;
    case SuggestionKind::advice:
        return u"advice"_s;
    case SuggestionKind::missingInfo:
    case SuggestionKind::hypothesis:
        break;
    }
    return u"factcheck"_s;
}

} // namespace

// The context holds references to the defaults, both state structs and the recording, so those
// must outlive this object. The routes start unset, which sends prompts to the context's own
// operations.
PromptRuns::PromptRuns(PromptRunsContext context)
    : m_context(std::move(context))
{ }

PromptRuns::~PromptRuns() = default;

void PromptRuns::runPrompt(const QuickPrompt &prompt)
{
    // Both views come forward before the preflight, so a refused prompt changes the screen too.
    m_context.showLiveScreen();
    m_context.showChat();
    // The preflight sees the prompt as given, before adaptation. A refusal returns ahead of
    // notePromptRun, so it is not noted as a run.
    if (const std::optional<QString> refusal = PromptPreflight::abstention(prompt, promptPreflightWorkspace())) {
        m_context.recordDiagnostic(
            u"assistant_preflight_abstained"_s, { { u"promptID"_s, prompt.id }, { u"message"_s, *refusal } });
        m_context.reportFailure(AssistantFailure { *refusal, false, AssistantFailure::RetryRoute::lastAssistantRun() });
        return;
    }

    const QuickPrompt adapted = promptForCurrentRecording(prompt);
    // A prompt rewritten for the recording or styled no longer promises the structured shape.
    const bool changed = adapted.prompt != prompt.prompt;
    m_context.notePromptRun(prompt.id);

    const QString &id = adapted.id;
    const QString &text = adapted.prompt;
    // No check of `changed` here: a rewritten or styled fact check still takes this route, with
    // web search off.
    if (id == promptRunsFactCheckID) {
        m_routes.factCheck ? m_routes.factCheck(text, false) : m_context.runFactCheck(text, false);
        return;
    }
    // A changed decision log, tasks or summary prompt falls through to the ordinary answer below,
    // still filed under its id.
    if (!changed && id == promptRunsLogDecisionID) {
        m_routes.logDecision ? m_routes.logDecision(text) : m_context.runLogDecision(text);
        return;
    }
    if (!changed && (id == promptRunsTasksID || id == promptRunsSummaryID)) {
        const StructuredButtonService::Kind kind
            = id == promptRunsTasksID ? StructuredButtonService::Kind::tasks : StructuredButtonService::Kind::summary;
        m_routes.structuredButton ? m_routes.structuredButton(id, kind, text)
                                  : m_context.runStructuredButton(id, kind, text);
        return;
    }
    // The skill's guidance goes only with unchanged text. A restyled "tasks" prompt, for instance,
    // reaches runAnswer with the new text, no skill and the id "tasks".
    std::optional<QString> skill;
    if (!changed) {
        const auto entry = PromptSkills::byID().constFind(id);
        if (entry != PromptSkills::byID().cend())
            skill = entry->guidance;
    }
    m_context.runAnswer(text, skill, id, std::nullopt, std::nullopt);
}

QuickPrompt PromptRuns::promptForCurrentRecording(const QuickPrompt &prompt) const
{
    const AppStateAssistantState &assistant = m_context.assistant;
    QuickPrompt adapted = RecordingPromptAdapter::adapt(
        prompt, assistant.recordingContextSelection.value().resolvedKind(assistant.detectedRecordingContext.value()));
    // The style is applied last, to the text already rewritten for the recording's kind, so either
    // step alone is enough to make runPrompt treat the prompt as changed.
    adapted.prompt = assistant.answerStyle.value().applied(adapted.prompt);
    return adapted;
}

PromptPreflight::Workspace PromptRuns::promptPreflightWorkspace() const
{
    PromptPreflight::Workspace workspace;
    const QList<TranscriptEntry> lines = m_context.transcript();
    workspace.transcriptIsEmpty = lines.isEmpty();
    workspace.userHasSpoken = std::any_of(lines.cbegin(), lines.cend(),
        [](const TranscriptEntry &line) { return line.source() == TranscriptSource::mic; });
    // Notes and the call goal count only when they are not blank, whereas meeting notes count as
    // soon as they are present, whatever their text.
    workspace.hasOtherMaterial = !m_context.contextFiles().isEmpty()
        || !text::isBlank(m_context.contextState.contextNotes.value()) || m_context.meetingNotes().has_value()
        || !text::isBlank(m_context.callGoal());
    return workspace;
}

int PromptRuns::socraticBound() const
{
    // Only the recording status itself gives 1; every other status, a paused call included, gives
    // 3.
    return m_context.recording.status().value().kind == RecordingStatus::recording ? 1 : 3;
}

bool PromptRuns::socraticWillWithhold() const
{
    const AppStateAssistantState &assistant = m_context.assistant;
    const int exchanges = assistant.socraticExchanges.value();
    // With the mode on and not broken out, a count of 0 withholds while recording and 1 does not;
    // otherwise 2 still withholds and 3 does not.
    return assistant.socraticModeEnabled.value() && !assistant.socraticBrokenOut.value() && exchanges >= 0
        && exchanges < socraticBound();
}

int PromptRuns::socraticRemainingExchanges() const
{
    // The bound can drop below the count when recording starts: after 2 exchanges, 1 - 2 would be
    // -1, so the result is held at 0.
    return std::max(0, socraticBound() - m_context.assistant.socraticExchanges.value());
}

void PromptRuns::answerPlainlyNext()
{
    if (m_context.assistant.socraticModeEnabled.value())
        m_context.breakOutOfSocratic();
}

void PromptRuns::askSuggestion(const Suggestion &suggestion)
{
    // The card as it is listed now; a card gone meanwhile is not asked about.
    const QList<Suggestion> &cards = m_context.assistant.suggestions.value();
    const auto listed
        = std::find_if(cards.cbegin(), cards.cend(), [&](const Suggestion &card) { return card.id == suggestion.id; });
    if (listed == cards.cend())
        return;
    // Copied because `cards` and `listed` point into the live state, which the callbacks below may
    // change.
    const Suggestion card = *listed;
    SignalSeenLedger ledger = m_context.assistant.signalLedger.value();
    // The ledger is published only if the card was still unseen, so asking again about a seen card
    // sets nothing.
    if (ledger.unseen.remove(card.id))
        m_context.setSignalLedger(std::move(ledger));
    m_context.showChat();
    BlindSpotDismissalJournal::shared().record(u"asked"_s, card.title, card.kind.rawValue());

    const QString echo = card.detail.isEmpty() ? card.title : card.title + u" — "_s + card.detail;
    QString prompt = echo;
    // The claim and the cheap test are dereferenced unchecked, so this test must hold only when
    // both have a value. The echo stays the card's own title and detail even when the prompt is
    // replaced.
    if (card.isTestableHypothesis()) {
        prompt = u"Pressure-test this read on the call: "_s + *card.claim + u"\n\n"_s
            + u"The proposed way to settle it: "_s + *card.cheapTest + u"\n\n"_s
            + u"Is the read supported by what has actually been said? If so, sharpen the question. "_s
            + u"If not, say what would change your mind."_s;
    }
    const QString promptID = signalCardsPromptID(card.kind);
    m_context.runAnswer(prompt, std::nullopt, promptID, echo, blindSpotHandoff(card));
}

void PromptRuns::dismissSuggestion(const QUuid &id)
{
    QList<Suggestion> remaining = m_context.assistant.suggestions.value();
    const auto found
        = std::find_if(remaining.cbegin(), remaining.cend(), [&](const Suggestion &card) { return card.id == id; });
    if (found != remaining.cend()) {
        // The title is read before removeIf, which invalidates `found`. Should several cards share
        // the id, all go, but only the first one's title is remembered and journaled.
        m_dismissedTitles.insert(suggestionTitleKey(found->title));
        BlindSpotDismissalJournal::shared().record(u"dismissed"_s, found->title, found->kind.rawValue());
        remaining.removeIf([&](const Suggestion &card) { return card.id == id; });
        m_context.setSuggestions(std::move(remaining));
    }
    // Runs even when no listed card matched, so an unseen id left without its card is cleared as
    // well.
    SignalSeenLedger ledger = m_context.assistant.signalLedger.value();
    if (ledger.unseen.remove(id))
        m_context.setSignalLedger(std::move(ledger));
}

bool PromptRuns::askNextUnreadSignal()
{
    const AppStateAssistantState &assistant = m_context.assistant;
    const std::optional<Suggestion> card
        = SignalColumn::newestUnread(assistant.suggestions.value(), assistant.signalLedger.value());
    if (!card)
        return false;
    // Asking takes the card out of the unseen ledger, so repeated calls move on to the next unread
    // one.
    askSuggestion(*card);
    return true;
}

bool PromptRuns::dismissNextUnreadSignal()
{
    const AppStateAssistantState &assistant = m_context.assistant;
    std::optional<Suggestion> card
        = SignalColumn::newestUnread(assistant.suggestions.value(), assistant.signalLedger.value());
    // The emptiness check guards last(), which needs at least one card.
    if (!card && !assistant.suggestions.value().isEmpty())
        card = assistant.suggestions.value().last();
    if (!card)
        return false;
    dismissSuggestion(card->id);
    return true;
}

std::optional<Suggestion> PromptRuns::newestSignal() const
{
    const QList<Suggestion> &cards = m_context.assistant.suggestions.value();
    if (cards.isEmpty())
        return std::nullopt;
    return cards.constLast();
}

BlindSpotResearchHandoff PromptRuns::blindSpotHandoff(const Suggestion &card) const
{
    const QSet<QString> muted = Config::mutedConnectedApps(m_context.defaults);
    QSet<QString> mutedProviders;
    // Muted apps are stored with a prefix: "mcp:abc" mutes the provider "abc", and the bare id is
    // what gets collected. A card without citations yields an empty set.
    for (const OpportunityCitation &citation : card.citations.value_or(QList<OpportunityCitation>()))
        if (muted.contains(u"mcp:"_s + citation.providerID))
            mutedProviders.insert(citation.providerID);
    return BlindSpotResearchHandoff(card, m_context.contextState.currentSessionID,
        m_context.assistant.useConnectedAppsInPrompts.value(), mutedProviders);
}

} // namespace velmora::appstate
