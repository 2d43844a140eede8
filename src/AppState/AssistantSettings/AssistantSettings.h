#pragma once

#include "AppState/StoreArea.h"
#include "Models/AI/AnswerStyle.h"
#include "Models/CallTheme.h"
#include "Models/ContextSet.h"

#include <QList>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace velmora {

class MCPConnectionManager;
class UserDefaults;

namespace appstate {

class Composer;
class LiveAnswer;
class StoreTestSeam;

// What the assistant's settings reach of the rest of the store. The settings' mirrors stay the
// store's, since the answer runs, the grounding and the prompt runs read them and some of them
// write them; the area loads, observes and sets them in place.
struct AssistantSettingsContext
{
    // Where the mirrors are loaded from and written back to.
    UserDefaults &defaults;
    // The answer whose streaming and stage the trace follows.
    LiveAnswer &liveAnswer;
    // The user's own prompts: loaded at launch and saved on every change.
    Composer &composer;
    StoreProperty<std::optional<QString>> &userRoleID;
    StoreProperty<QString> &userCustomRole;
    // The own role being written; the role write sheet is open while it holds a value.
    StoreProperty<std::optional<QString>> &roleDraft;
    StoreProperty<QSet<QString>> &mutedAppIDs;
    StoreProperty<bool> &useConnectedAppsInPrompts;
    StoreProperty<bool> &groundLedger;
    StoreProperty<QList<ContextSet>> &storedContextSets;
    StoreProperty<QString> &selectedModelID;
    // A change of the mode resets its exchange count and the broken-out flag.
    StoreProperty<bool> &socraticModeEnabled;
    StoreProperty<int> &socraticExchanges;
    StoreProperty<bool> &socraticBrokenOut;
    // Raised whenever what a replayed call is grounded in changes.
    quint64 &syntheticCallReplayGroundingRevision;
    // The connector manager, held weakly; the meeting picker's listing read through it, dropped
    // always or only once its connection no longer holds.
    QPointer<MCPConnectionManager> &connectionManager;
    std::function<void()> invalidateFirefliesMeetingPicker;
    std::function<void()> invalidateFirefliesMeetingPickerIfStale;
    // The answer's trace starts or ends as it streams.
    std::function<void()> answerStreamingChanged;
    // The prompts' workflows are designed again.
    std::function<void()> rebuildPromptWorkflows;
    // The blind-spot work picks its apps again.
    std::function<void()> invalidateOpportunitySelection;
    // The account checks the new manager against its context.
    std::function<void(bool refreshManager, bool credentialStateIsAuthoritative)> enforceContextOwnership;
    // The call's skill pack pin and the register of the next answers, held in memory only.
    StoreProperty<std::optional<CallTheme>> &callThemeOverride;
    StoreProperty<AnswerStyle> &answerStyle;
};

// The assistant's settings: the role, grounding and prompt switches' launch values, the observers
// that write them back and keep the answer's trace in step with the answer, the connected-apps
// switch and the connector manager with the watch on what its apps can do. It runs no tasks.
class AssistantSettings final : public StoreArea
{
public:
    explicit AssistantSettings(AssistantSettingsContext context);
    ~AssistantSettings();

    // Whether the workflow designs follow a connector manager's capabilities.
    bool followsConnectorCapabilities() const { return m_capabilityObservation.has_value(); }

    // Launch loads, called by the constructor at its steps 1.2 (roles) and 1.6 (grounding,
    // prompts, context sets and the model).
    void loadUserRolesAtLaunch();
    void loadGroundingAndPromptSettingsAtLaunch();
    // Once; a second call does nothing.
    void installObservers();
    // Stores and persists the switch; a change also raises the replay grounding revision,
    // rebuilds the prompt workflows and invalidates the opportunity selection.
    void setUseConnectedAppsInPrompts(bool enabled);
    // The user's role: a position id, "custom" for the own role, or none (persisted by its
    // observer, which removes the setting for none).
    void setUserRoleID(std::optional<QString> roleID);
    // The own role's text as typed in settings, written to its setting as it is; the store's
    // own-role field changes only through a committed draft.
    void writeCustomRoleSetting(const QString &text);
    // Opens (a value) or drops (none) the own role being written.
    void setRoleDraft(std::optional<QString> draft);
    // The draft, trimmed, becomes the own role; the draft ends. A text selects the own role, an
    // empty one leaves no role where the own role was selected and any other choice alone.
    void commitRoleDraft();
    // Pins the call's skill pack; none goes back to detecting it from the goal and transcript.
    void setCallThemeOverride(std::optional<CallTheme> theme);
    void setAnswerStyle(AnswerStyle style);
    // A change also resets the Socratic exchange count and the plain-answer request.
    void setSocraticModeEnabled(bool enabled);
    // Hands the store its connector manager (or none): the previous one loses the store's
    // credential callback and the workflow designer follows the new one.
    void setMCP(MCPConnectionManager *manager);
    // Rebuilds the prompt workflows now and again whenever the manager's connected tools change.
    void bindWorkflowDesigner(MCPConnectionManager *manager);

private:
    friend class StoreTestSeam;

    AssistantSettingsContext m_context;
    std::optional<QPropertyNotifier> m_capabilityObservation;
    bool m_observersInstalled = false;
    std::vector<QPropertyNotifier> m_notifiers;
};

} // namespace appstate
} // namespace velmora
