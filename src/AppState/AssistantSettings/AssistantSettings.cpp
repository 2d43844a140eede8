/*
 * Loads the assistant's settings at launch, publishes them as observable values and writes later
 * changes back. The values live in the context passed to the constructor, and most setters only
 * publish; the observers then save the value or rebuild what depends on it. Those observers exist
 * only after installObservers, so values loaded before that call do not trigger them. Replacing
 * the connection manager also moves the capability observer to the new one.
 */
#include "AssistantSettings.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/Composer/Composer.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/Config.h"
#include "MCP/MCPConnectionManager.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString userRoleKey = u"skills.userRole"_s;
const QString userCustomRoleKey = u"skills.userCustomRole"_s;

} // namespace

AssistantSettings::AssistantSettings(AssistantSettingsContext context)
    : m_context(std::move(context))
{ }

AssistantSettings::~AssistantSettings() = default;

// A missing role stays nullopt, meaning none chosen, while a missing custom role becomes an empty
// string.
void AssistantSettings::loadUserRolesAtLaunch()
{
    const UserDefaults &defaults = m_context.defaults;
    publish(m_context.userRoleID, defaults.string(userRoleKey));
    publish(m_context.userCustomRole, defaults.string(userCustomRoleKey).value_or(QString()));
}

void AssistantSettings::loadGroundingAndPromptSettingsAtLaunch()
{
    UserDefaults &defaults = m_context.defaults;
    publish(m_context.mutedAppIDs, Config::mutedConnectedApps(defaults));
    publish(m_context.useConnectedAppsInPrompts, Config::connectedAppsGroundingEnabled(defaults));
    publish(m_context.groundLedger, Config::groundLedgerEnabled(defaults));
    m_context.composer.loadCustomPrompts();
    publish(m_context.storedContextSets, Config::contextSets(defaults));
    publish(m_context.selectedModelID, Config::selectedModelID(defaults));
}

void AssistantSettings::installObservers()
{
    // A second installation would run each reaction twice, for example raising the grounding
    // revision by 2 for one change.
    if (m_observersInstalled)
        return;
    m_observersInstalled = true;
    LiveAnswer *const answer = &m_context.liveAnswer;
    // A QProperty notifies only when its value changed, so every observer below runs on changes.
    m_notifiers.push_back(answer->streaming().addNotifier([this] { m_context.answerStreamingChanged(); }));
    m_notifiers.push_back(answer->stage().addNotifier([answer] {
        const std::optional<QString> stage = answer->stage().value();
        // A cleared or empty stage is not a workflow step, so it is not recorded.
        if (stage && !stage->isEmpty())
            answer->recordWorkflowStage(*stage);
    }));
    m_notifiers.push_back(m_context.selectedModelID.addNotifier(
        [this] { Config::setSelectedModelID(m_context.selectedModelID.value(), m_context.defaults); }));
    // Grounding changes what prompts contain, so besides saving the value this raises the replay
    // revision and rebuilds the workflows.
    m_notifiers.push_back(m_context.groundLedger.addNotifier([this] {
        m_context.defaults.setBool(u"grounding.ledger"_s, m_context.groundLedger.value());
        ++m_context.syntheticCallReplayGroundingRevision;
        m_context.rebuildPromptWorkflows();
    }));
    // Runs when the mode is switched on and also when it is switched off, so each period starts
    // with a count of 0 and no break-out.
    m_notifiers.push_back(m_context.socraticModeEnabled.addNotifier([this] {
        publish(m_context.socraticExchanges, 0);
        publish(m_context.socraticBrokenOut, false);
    }));
    // Prompt runs: the user's own prompts are saved whenever the list changes.
    m_notifiers.push_back(m_context.composer.customPrompts().addNotifier(
        [this] { Config::setCustomPrompts(m_context.composer.customPrompts().value(), m_context.defaults); }));
    m_notifiers.push_back(m_context.userRoleID.addNotifier([this] {
        // Having no role removes the key instead of storing an empty string, so the next launch
        // loads nullopt again.
        if (const std::optional<QString> role = m_context.userRoleID.value())
            m_context.defaults.setString(userRoleKey, *role);
        else
            m_context.defaults.removeObject(userRoleKey);
    }));
    m_notifiers.push_back(m_context.userCustomRole.addNotifier(
        [this] { m_context.defaults.setString(userCustomRoleKey, m_context.userCustomRole.value()); }));
}

void AssistantSettings::setUseConnectedAppsInPrompts(bool enabled)
{
    // Compared before publishing, since afterwards the old value is gone. The setting is written
    // even if nothing changed, but the rebuild and the new opportunity selection follow only a
    // real change.
    const bool changed = m_context.useConnectedAppsInPrompts.value() != enabled;
    publish(m_context.useConnectedAppsInPrompts, enabled);
    Config::setConnectedAppsGroundingEnabled(enabled, m_context.defaults);
    if (!changed)
        return;
    ++m_context.syntheticCallReplayGroundingRevision;
    m_context.rebuildPromptWorkflows();
    m_context.invalidateOpportunitySelection();
}

void AssistantSettings::setUserRoleID(std::optional<QString> roleID)
{
    publish(m_context.userRoleID, std::move(roleID));
}

// Writes the stored setting only and leaves the published custom role as it is, so the two can
// differ until a role draft is committed.
void AssistantSettings::writeCustomRoleSetting(const QString &text)
{
    m_context.defaults.setString(userCustomRoleKey, text);
}

void AssistantSettings::setRoleDraft(std::optional<QString> draft)
{
    publish(m_context.roleDraft, std::move(draft));
}

// Turns the draft into the custom role and closes the draft. "  Nurse " is stored as "Nurse" and
// selects the custom role ID. A blank or absent draft empties the text and clears the selection
// only if the custom role was selected; any other chosen role stays.
void AssistantSettings::commitRoleDraft()
{
    const QString role = text::trimmed(m_context.roleDraft.value().value_or(QString()));
    publish(m_context.roleDraft, std::nullopt);
    publish(m_context.userCustomRole, role);
    // The observer writes only a changed field; the setting, which the settings page may have
    // edited since, follows the commit either way.
    m_context.defaults.setString(userCustomRoleKey, role);
    const QString custom = RoleSkillMatrix::customRoleID();
    if (!role.isEmpty())
        publish(m_context.userRoleID, custom);
    else if (m_context.userRoleID.value() == custom)
        publish(m_context.userRoleID, std::nullopt);
}

void AssistantSettings::setCallThemeOverride(std::optional<CallTheme> theme)
{
    publish(m_context.callThemeOverride, theme);
}

void AssistantSettings::setAnswerStyle(AnswerStyle style)
{
    publish(m_context.answerStyle, style);
}

void AssistantSettings::setSocraticModeEnabled(bool enabled)
{
    publish(m_context.socraticModeEnabled, enabled);
}

// Swaps the connection manager; null is allowed and means none. The new one is bound before
// context ownership is enforced.
void AssistantSettings::setMCP(MCPConnectionManager *manager)
{
    // A manager being replaced loses its credential callback, so it can no longer call back here.
    // Passing the same manager again leaves the callback in place.
    if (MCPConnectionManager *previous = m_context.connectionManager.data(); previous && previous != manager)
        previous->setCredentialBoundaryDidBecomeHealthy(nullptr);
    m_context.connectionManager = manager;
    bindWorkflowDesigner(manager);
    // Only the account-context notification passes an authoritative credential state.
    m_context.enforceContextOwnership(manager != nullptr, false);
    // The manager's credential callback and the recovery of an unfinished account-deletion
    // clean-up join here with the account subsystem.
}

// Also runs for a null manager: the old observation, the meeting list and the workflows are still
// brought up to date before the early return.
void AssistantSettings::bindWorkflowDesigner(MCPConnectionManager *manager)
{
    // Dropped first, so a change in the previous manager cannot trigger a rebuild any more.
    m_capabilityObservation.reset();
    // A meeting list loaded through the previous manager no longer applies.
    if (m_context.invalidateFirefliesMeetingPicker)
        m_context.invalidateFirefliesMeetingPicker();
    m_context.rebuildPromptWorkflows();
    if (!manager)
        return;
    // A QProperty notifier skips the current value and fires only on changes. What the apps can
    // do now may change which ones the blind-spot work picks.
    m_capabilityObservation = manager->capabilityRevision.addNotifier([this] {
        // Here the manager is the same, so the meeting list is discarded only if it is stale,
        // unlike the unconditional discard on a swap.
        if (m_context.invalidateFirefliesMeetingPickerIfStale)
            m_context.invalidateFirefliesMeetingPickerIfStale();
        m_context.rebuildPromptWorkflows();
        m_context.invalidateOpportunitySelection();
    });
}

} // namespace velmora::appstate
