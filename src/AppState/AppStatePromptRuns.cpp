// One entry for every quick prompt: refused when it has nothing to work on, adapted to the
// recording and the answer style, then dispatched by id to its own route or to an ordinary answer.

#include "AppState.h"

#include "AppState/DecisionLedger/DecisionLedger.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/RecordingSession/RecordingSession.h"

#include "AI/StructuredButtonService.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Integrations/FunnelTracker.h"
#include "Models/PromptSkill.h"
#include "Models/RecordingPromptAdapter.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString promptRunsFactCheckID = u"factcheck"_s;
const QString promptRunsLogDecisionID = u"logdecision"_s;
const QString promptRunsTasksID = u"tasks"_s;
const QString promptRunsSummaryID = u"summary"_s;

} // namespace

void AppState::runPrompt(const QuickPrompt &prompt)
{
    appScreen = AppScreen::live;
    copilotTab = CopilotTab::chat;
    if (const std::optional<QString> refusal = PromptPreflight::abstention(prompt, promptPreflightWorkspace())) {
        recordCallDiagnostic(
            u"assistant_preflight_abstained"_s, { { u"promptID"_s, prompt.id }, { u"message"_s, *refusal } });
        assistantFailure = AssistantFailure { *refusal, false, AssistantFailure::RetryRoute::lastAssistantRun() };
        return;
    }

    const QuickPrompt adapted = promptForCurrentRecording(prompt);
    // A prompt rewritten for the recording or styled no longer promises the structured shape.
    const bool changed = adapted.prompt != prompt.prompt;
    if (m_dependencies.funnelRoute)
        FunnelTracker::trackOnce(
            m_lifetime, AnalyticsEvent::firstAIAction(), userDefaults(), *m_dependencies.funnelRoute);
    m_recording->setUsedAI(true);
    if (m_dependencies.analytics)
        m_dependencies.analytics(AnalyticsEvent::promptRun(prompt.id, answerStyle.value()));

    const QString &id = adapted.id;
    const QString &text = adapted.prompt;
    if (id == promptRunsFactCheckID) {
        promptRoutes.factCheck ? promptRoutes.factCheck(text, false) : m_factCheck->run(text, false);
        return;
    }
    if (!changed && id == promptRunsLogDecisionID) {
        promptRoutes.logDecision ? promptRoutes.logDecision(text) : m_decisionLedger->runLogDecision(text);
        return;
    }
    if (!changed && (id == promptRunsTasksID || id == promptRunsSummaryID)) {
        const StructuredButtonService::Kind kind
            = id == promptRunsTasksID ? StructuredButtonService::Kind::tasks : StructuredButtonService::Kind::summary;
        promptRoutes.structuredButton ? promptRoutes.structuredButton(id, kind, text)
                                      : runStructuredButton(id, kind, text);
        return;
    }
    std::optional<QString> skill;
    if (!changed) {
        const auto entry = PromptSkills::byID().constFind(id);
        if (entry != PromptSkills::byID().cend())
            skill = entry->guidance;
    }
    run(text, {}, skill, id, std::nullopt);
}

QuickPrompt AppState::promptForCurrentRecording(const QuickPrompt &prompt) const
{
    QuickPrompt adapted = RecordingPromptAdapter::adapt(
        prompt, recordingContextSelection.value().resolvedKind(detectedRecordingContext.value()));
    adapted.prompt = answerStyle.value().applied(adapted.prompt);
    return adapted;
}

PromptPreflight::Workspace AppState::promptPreflightWorkspace() const
{
    PromptPreflight::Workspace workspace;
    const QList<TranscriptEntry> &lines = transcript.value();
    workspace.transcriptIsEmpty = lines.isEmpty();
    workspace.userHasSpoken = std::any_of(lines.cbegin(), lines.cend(),
        [](const TranscriptEntry &line) { return line.source() == TranscriptSource::mic; });
    workspace.hasOtherMaterial = !allContextFiles().isEmpty() || !text::isBlank(contextNotes.value())
        || meetingNotesForPrompt().has_value() || !text::isBlank(effectiveCallGoal());
    return workspace;
}

namespace {

int promptRunsSocraticBound(const AppState &store)
{
    return store.recording().status().value().kind == appstate::RecordingStatus::recording ? 1 : 3;
}

} // namespace

bool AppState::socraticWillWithhold() const
{
    const int exchanges = socraticExchanges.value();
    return socraticModeEnabled.value() && !socraticBrokenOut.value() && exchanges >= 0
        && exchanges < promptRunsSocraticBound(*this);
}

int AppState::socraticRemainingExchanges() const
{
    return std::max(0, promptRunsSocraticBound(*this) - socraticExchanges.value());
}

} // namespace velmora
