/*
 * Keeps a snapshot of the assistant state for the chips and signals a group of values only when
 * something in it differs. Watched properties, transcript edits and the own-role setting all
 * schedule the same coalescer, whose callback is the refresh that compares and stores. Commands do
 * not touch the snapshot: they write through the store's services, and those that change a watched
 * value then flush the coalescer. Getters therefore answer from the last refresh, not from the
 * store.
 */
#include "Presentation/CopilotChipsFacade.h"

#include "AI/RoleSkillMatrix.h"
#include "AppState/AppState.h"
#include "AppState/AssistantSettings/AssistantSettings.h"
#include "AppState/LiveWatches/LiveWatches.h"
#include "AppState/PromptRuns/PromptRuns.h"
#include "ChangeCoalescer.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Settings/UserDefaultsNotifier.h"
#include "Presentation/CopilotChipRules.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Shared by the change listener and the read in readRole(); with two differing keys, edits would
// go unnoticed.
const QString &customRoleKey()
{
    static const QString key = u"skills.userCustomRole"_s;
    return key;
}

} // namespace

CopilotChipsFacade::CopilotChipsFacade(AppState &store, QObject *parent)
    : CopilotChipsFacade(store, RoleSkillMatrix::positions(), parent)
{ }

// The store is held by reference and must outlive the facade.
CopilotChipsFacade::CopilotChipsFacade(AppState &store, QList<RolePosition> positions, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_positions(std::move(positions))
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    const AppStateAssistantState &assistant = store.assistant();
    // The detected theme follows the goal and the transcript's tail.
    m_changes->watch(assistant.callThemeOverride);
    m_changes->watch(assistant.callGoal);
    m_changes->watch(assistant.suggestedGoal);
    m_changes->watch(assistant.answerStyle);
    m_changes->watch(assistant.socraticModeEnabled);
    m_changes->watch(assistant.socraticBrokenOut);
    m_changes->watch(assistant.userRoleID);
    m_changes->watch(assistant.userCustomRole);
    m_changes->watch(assistant.counterpartRoles);
    // The edit's content is ignored, as readTheme() goes back to the whole transcript. The
    // returned handle is kept in a member for the facade's lifetime.
    m_transcriptListening
        = store.recordingState().transcript.listen([this](const TranscriptEdit &) { m_changes->schedule(); });
    // The label is read from the setting, which the settings page writes as the user types.
    connect(store.userDefaults().notifier(), &UserDefaultsNotifier::changed, this, [this](const QString &key) {
        // The notifier reports other settings too; only this key affects a chip.
        if (key == customRoleKey())
            m_changes->schedule();
    });
    // Fills the snapshot before the first getter call. Signals emitted here reach nobody, as no
    // one can have connected yet.
    refresh();
}

CopilotChipsFacade::~CopilotChipsFacade() = default;

// Filters against the snapshot's counterparts, so the result matches the tokens last signalled.
QList<RolePosition> CopilotChipsFacade::addablePositions() const
{
    return CopilotChipRules::addablePositions(m_positions, m_counterpartRoles);
}

// Each group is stored before its signal goes out, so a slot reads the new values of that group.
// Groups are handled in turn: during themeChanged() the answer style, role and counterparts may
// still be the previous ones.
void CopilotChipsFacade::refresh()
{
    const AppStateAssistantState &assistant = m_store.assistant();
    readTheme();
    if (const AnswerStyle style = assistant.answerStyle.value(); style != m_answerStyle) {
        m_answerStyle = style;
        Q_EMIT answerStyleChanged();
    }
    const bool socratic = assistant.socraticModeEnabled.value();
    const bool brokenOut = assistant.socraticBrokenOut.value();
    // Both flags share one signal, so both are stored before it and a slot never sees half a
    // change.
    if (socratic != m_socraticModeEnabled || brokenOut != m_socraticBrokenOut) {
        m_socraticModeEnabled = socratic;
        m_socraticBrokenOut = brokenOut;
        Q_EMIT socraticChanged();
    }
    readRole();
    if (const QStringList roles = assistant.counterpartRoles.value(); roles != m_counterpartRoles) {
        m_counterpartRoles = roles;
        Q_EMIT counterpartRolesChanged();
    }
}

void CopilotChipsFacade::readTheme()
{
    const AppStateAssistantState &assistant = m_store.assistant();
    const QList<TranscriptEntry> &transcript = m_store.recordingState().transcript.value();
    const std::optional<CallTheme> pinned = assistant.callThemeOverride.value();
    const CallTheme active = assistant.activeCallTheme(transcript);
    const QStringList signals = assistant.activeCallThemeSignals(transcript);
    const bool isAuto = !pinned;
    const QString text = CopilotChipRules::themeChipText(active, isAuto);
    const QString help = CopilotChipRules::themeHelp(active, isAuto, signals);
    // The pin is compared as well as the theme: pinning the theme already detected leaves `active`
    // alone but ends auto mode. Signals are compared apart from the help text, which names only
    // the first four, so a new fifth one still counts as a change.
    if (pinned == m_pinnedTheme && active.value == m_activeTheme.value && text == m_themeText && help == m_themeHelp
        && signals == m_themeSignals)
        return;
    m_pinnedTheme = pinned;
    m_activeTheme = active;
    m_themeSignals = signals;
    m_themeText = text;
    m_themeHelp = help;
    Q_EMIT themeChanged();
}

void CopilotChipsFacade::readRole()
{
    const AppStateAssistantState &assistant = m_store.assistant();
    const std::optional<QString> roleID = assistant.userRoleID.value();
    // Read from the setting rather than from `userCustomRole`. As the label is shortened, typing
    // far past the cut yields the same label and no signal.
    const std::optional<QString> custom = CopilotChipRules::customLabel(m_store.userDefaults().string(customRoleKey()));
    const CopilotChipRules::RoleChipLabel label = CopilotChipRules::roleChipLabel(roleID, m_positions, custom);
    if (roleID == m_userRoleID && custom == m_customLabel && label.text == m_roleText && label.symbol == m_roleSymbol
        && label.accented == m_roleAccented)
        return;
    m_userRoleID = roleID;
    m_customLabel = custom;
    m_roleText = label.text;
    m_roleSymbol = label.symbol;
    m_roleAccented = label.accented;
    Q_EMIT roleChanged();
}

void CopilotChipsFacade::pinTheme(std::optional<CallTheme> theme)
{
    m_store.assistantSettings().setCallThemeOverride(theme);
    // Flushes rather than leaving the refresh to the coalescer's own timing, as the other commands
    // that change a chip do.
    m_changes->flush();
}

void CopilotChipsFacade::setAnswerStyle(AnswerStyle style)
{
    m_store.assistantSettings().setAnswerStyle(style);
    m_changes->flush();
}

void CopilotChipsFacade::setSocraticModeEnabled(bool enabled)
{
    m_store.assistantSettings().setSocraticModeEnabled(enabled);
    m_changes->flush();
}

void CopilotChipsFacade::answerPlainlyNext()
{
    // Goes through the prompt runs, not the settings; the chip learns of it through
    // `socraticBrokenOut`.
    m_store.promptRuns().answerPlainlyNext();
    m_changes->flush();
}

// The id is handed on without a check against the positions; readRole() then works out the label
// for whatever the store holds.
void CopilotChipsFacade::selectRole(const std::optional<QString> &roleID)
{
    m_store.assistantSettings().setUserRoleID(roleID);
    m_changes->flush();
}

void CopilotChipsFacade::editOwnRole()
{
    // Takes the full stored text, not `m_customLabel`, which is trimmed and cut and would lose the
    // rest on editing. No flush follows, since the draft is not part of the snapshot.
    m_store.assistantSettings().setRoleDraft(m_store.assistant().userCustomRole.value());
}

void CopilotChipsFacade::toggleCounterpart(const QString &label)
{
    // The tokens change only when the refresh finds a different list in the store.
    m_store.liveWatches().toggleCounterpartRole(label);
    m_changes->flush();
}

void CopilotChipsFacade::addCustomCounterpart(const QString &text)
{
    m_store.liveWatches().addCustomCounterpartRole(text);
    m_changes->flush();
}

void CopilotChipsFacade::clearCounterparts()
{
    m_store.liveWatches().clearCounterpartRoles();
    m_changes->flush();
}

} // namespace velmora

#include "moc_CopilotChipsFacade.cpp"
