// The assistant and live-watch fields: their launch values and the observers that keep the
// settings and the answer trace in step with them.

#include "AppState.h"
#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AnswerRun/AnswerRun.h"
#include "AppState/Grounding/Grounding.h"
#include "AppStateRuns.h"

#include "AI/PromptResearchSession.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/Config.h"
#include "Models/AI/PromptResearchReport.h"
#include "Platform/Async.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString userRoleKey = u"skills.userRole"_s;
const QString userCustomRoleKey = u"skills.userCustomRole"_s;
constexpr std::chrono::milliseconds blindSpotRefreshDebounceDelay { 1200 };

} // namespace

void AppState::loadUserRolesAtLaunch()
{
    const UserDefaults &defaults = userDefaults();
    userRoleID = defaults.string(userRoleKey);
    userCustomRole = defaults.string(userCustomRoleKey).value_or(QString());
}

void AppState::loadLiveWatchSwitchesAtLaunch()
{
    blindSpotsEnabled = Config::brainstormEnabled(userDefaults());
    agendaCheckingEnabled = Config::agendaCheckerEnabled(userDefaults());
    liveFactCheckingEnabled = Config::factCheckDuringCallsEnabled(userDefaults());
    rhetoricWatchEnabled = Config::rhetoricDuringCallsEnabled(userDefaults());
    facilitationWatchEnabled = Config::facilitationDuringCallsEnabled(userDefaults());
}

void AppState::loadGroundingAndPromptSettingsAtLaunch()
{
    mutedAppIDs = Config::mutedConnectedApps(userDefaults());
    useConnectedAppsInPrompts = Config::connectedAppsGroundingEnabled(userDefaults());
    groundLedger = Config::groundLedgerEnabled(userDefaults());
    m_composer->loadCustomPrompts();
    storedContextSets = Config::contextSets(userDefaults());
    selectedModelID = Config::selectedModelID(userDefaults());
}

void AppState::installAssistantObservers()
{
    if (m_assistantObserversInstalled)
        return;
    m_assistantObserversInstalled = true;
    // A QProperty notifies only when its value changed, so every observer below runs on changes.
    m_notifiers.push_back(m_liveAnswer->streaming().addNotifier([this] { m_answerRun->streamingChanged(); }));
    m_notifiers.push_back(m_liveAnswer->stage().addNotifier([this] {
        const std::optional<QString> stage = m_liveAnswer->stage().value();
        if (stage && !stage->isEmpty())
            m_liveAnswer->recordWorkflowStage(*stage);
    }));
    m_notifiers.push_back(
        selectedModelID.addNotifier([this] { Config::setSelectedModelID(selectedModelID.value(), userDefaults()); }));
    m_notifiers.push_back(groundLedger.addNotifier([this] {
        userDefaults().setBool(u"grounding.ledger"_s, groundLedger.value());
        ++syntheticCallReplayGroundingRevision;
        rebuildPromptWorkflows();
    }));
    m_notifiers.push_back(socraticModeEnabled.addNotifier([this] {
        socraticExchanges = 0;
        socraticBrokenOut = false;
    }));
    // Prompt runs: the user's own prompts are saved whenever the list changes.
    m_notifiers.push_back(m_composer->customPrompts().addNotifier(
        [this] { Config::setCustomPrompts(m_composer->customPrompts().value(), userDefaults()); }));
    m_notifiers.push_back(userRoleID.addNotifier([this] {
        if (const std::optional<QString> role = userRoleID.value())
            userDefaults().setString(userRoleKey, *role);
        else
            userDefaults().removeObject(userRoleKey);
    }));
    m_notifiers.push_back(
        userCustomRole.addNotifier([this] { userDefaults().setString(userCustomRoleKey, userCustomRole.value()); }));
}

void AppState::setUseConnectedAppsInPrompts(bool enabled)
{
    const bool changed = useConnectedAppsInPrompts.value() != enabled;
    useConnectedAppsInPrompts = enabled;
    Config::setConnectedAppsGroundingEnabled(enabled, userDefaults());
    if (!changed)
        return;
    ++syntheticCallReplayGroundingRevision;
    rebuildPromptWorkflows();
    invalidateOpportunitySelection();
}

void AppState::setCallGoal(const QString &goal)
{
    if (callGoal.value() == goal)
        return;
    callGoal = goal;
    if (!isApplyingProposedGoal)
        goalWasProposed = false;
    requestBlindSpotRefresh();
}

void AppState::setMCP(MCPConnectionManager *manager)
{
    if (MCPConnectionManager *previous = mcp.data(); previous && previous != manager)
        previous->credentialBoundaryDidBecomeHealthy = nullptr;
    mcp = manager;
    bindWorkflowDesigner(manager);
    // Only the account-context notification passes an authoritative credential state.
    m_accountScope->enforceContextOwnership(manager != nullptr, false);
    // The manager's credential callback and the recovery of an unfinished account-deletion
    // clean-up join here with the account subsystem.
}

void AppState::bindWorkflowDesigner(MCPConnectionManager *manager)
{
    mcpCapabilityObservation.reset();
    // A meeting list loaded through the previous manager no longer applies.
    ++firefliesMeetingPickerRevision;
    rebuildPromptWorkflows();
    if (!manager)
        return;
    // A QProperty notifier skips the current value and fires only on changes. What the apps can
    // do now may change which ones the blind-spot work picks.
    mcpCapabilityObservation = manager->capabilityRevision.addNotifier([this] {
        rebuildPromptWorkflows();
        invalidateOpportunitySelection();
    });
}

void AppState::rebuildPromptWorkflows()
{
    grounding().clearCache();
    if (!connectedGlossaryActiveRunID) {
        ++connectedGlossaryGeneration;
        connectedGlossarySuggestions = QList<ConnectedGlossarySuggestion>();
        connectedGlossarySuggestionMessage = std::nullopt;
        connectedGlossarySuggestionStatus
            = appstate::ConnectedGlossarySuggestionStatus(appstate::ConnectedGlossarySuggestionStatus::idle);
    }
    // The connected glossary is reviewed outside a recording, once an app is authorised.
    glossaryReviewPending = mcp && !mcp->authorizedServerIDs.isEmpty()
        && m_recording->status().value().kind != appstate::RecordingStatus::recording;
    // A later prompt with the same id replaces an earlier one.
    QHash<QString, PromptWorkflow> designs;
    QHash<QString, QList<WorkflowApp>> sources;
    for (const QList<QuickPrompt> &prompts : { QuickPrompts::all(), m_composer->customPrompts().value() }) {
        for (const QuickPrompt &prompt : prompts) {
            auto [workflow, apps] = grounding().designWorkflow(prompt);
            designs.insert(prompt.id, std::move(workflow));
            sources.insert(prompt.id, std::move(apps));
        }
    }
    designedPromptWorkflows = designs;
    promptWorkflowSources = sources;
}

void AppState::invalidateOpportunitySelection()
{
    ++blindSpotGeneration;
    opportunityStatusMessage = std::nullopt;
    opportunityIsRunning = false;
    blindSpotProfileRefreshPending = true;
}

void AppState::requestBlindSpotRefresh()
{
    QPointer<AppState> self(this);
    appstate::restartRun(m_lifetime, blindSpotRefreshDebounce, [self](TaskContext context) -> QCoro::Task<void> {
        co_await systemSleeper().sleep(context, blindSpotRefreshDebounceDelay);
        if (self && !context.isCancelled())
            self->blindSpotRefreshRequested = true;
    });
}

} // namespace velmora
