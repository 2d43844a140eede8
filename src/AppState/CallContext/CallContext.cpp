// The call's context: the launch values of the settings it mirrors, the setters that persist
// them, the notes sent with a question, the title and notice commands and the window's start-up.

#include "AppState/CallContext/CallContext.h"

#include "AppState/Navigation/Navigation.h"
#include "BuildSettings.h"
#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Models/NotesRtf.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

// Holds the call's presentation state in its own properties and changes shared ones, such as the
// title and the error line, through the references it was given. The launch loaders copy stored
// settings into properties, while the settings' setters publish the new value first and persist it
// afterwards. The title, error, notes and notice commands only publish. The start-up coroutine
// runs its steps in a fixed order around a single wait.
CallContext::CallContext(CallContextContext context)
    : m_context(std::move(context))
{ }

CallContext::~CallContext() = default;

void CallContext::loadPresentationSettingsAtLaunch()
{
    // Until this runs, the properties hold the initial values of the class: dark, notes not sent,
    // scale 1.0.
    publish(m_appAppearance, Config::appAppearance(m_context.defaults));
    publish(m_sendMeetingNotesWithAsks, Config::meetingNotesInPrompts(m_context.defaults));
    publish(m_readingTextScale, Config::readingTextScale(m_context.defaults));
}

void CallContext::loadSessionIdentityAtLaunch()
{
    m_context.sessionID = QUuid::createUuid();
}

void CallContext::loadMicrosoftAccountAtLaunch()
{
    // Whether a Microsoft grant is stored (microsoftConnected) joins with the grant store.
    publish(m_microsoftAccountKind,
        microsoftAccountKindFromRawValue(m_context.defaults.string(u"microsoft.accountKind"_s).value_or(QString())));
}

void CallContext::installObservers()
{
    // The stored notifier doubles as the mark that the observers are in place.
    if (m_kestromConnectedWatch)
        return;
    // The notifier has to be kept, since destroying it ends the observation. As the last member
    // declared it is destroyed first, so the callback cannot reach a half-destroyed object. It
    // fires on later changes only, not on registration.
    m_kestromConnectedWatch = m_context.kestromConnected.addNotifier([this] { m_context.rebuildPromptWorkflows(); });
}

void CallContext::setAppearance(AppAppearance appearance)
{
    publish(m_appAppearance, appearance);
    UserDefaults defaults = m_context.defaults;
    Config::setAppAppearance(appearance, defaults);
    // Calling an empty std::function throws, so a store without an applier skips this step.
    if (m_context.appearanceApplier)
        m_context.appearanceApplier(appearance);
}

void CallContext::setReadingTextScale(double scale)
{
    publish(m_readingTextScale, scale);
    UserDefaults defaults = m_context.defaults;
    // Reads the property back instead of reusing the argument, so the setting is given what was
    // published.
    Config::setReadingTextScale(m_readingTextScale.value(), defaults);
}

void CallContext::setSendMeetingNotesWithAsks(bool enabled)
{
    publish(m_sendMeetingNotesWithAsks, enabled);
    // Written under a literal key but read at launch through Config::meetingNotesInPrompts; both
    // must name the same key for the choice to survive a restart.
    m_context.defaults.setBool(u"notes.sendWithAsks"_s, enabled);
}

std::optional<QString> CallContext::meetingNotesForPrompt() const
{
    // The switch is tested first, so no RTF is converted while notes are not sent. A returned
    // value is never blank: "  Ask about budget " comes back as "Ask about budget", and notes of
    // spaces alone give none.
    if (!m_sendMeetingNotesWithAsks.value())
        return std::nullopt;
    const std::optional<QString> plain = NotesRtf::plainText(m_meetingNotesRTF.value());
    if (!plain)
        return std::nullopt;
    const QString notes = text::trimmed(*plain);
    if (notes.isEmpty())
        return std::nullopt;
    return notes;
}

void CallContext::updateMeetingNotes(const std::optional<QByteArray> &rtf)
{
    // No notes and an empty byte array compare as different, so a change from one to the other is
    // published.
    if (m_meetingNotesRTF.value() == rtf)
        return;
    publish(m_meetingNotesRTF, rtf);
}

void CallContext::setMeetingTitle(const QString &title)
{
    publish(m_context.meetingTitle, title);
}

void CallContext::acceptSuggestedMeetingTitle()
{
    // The title is set before the proposal is dropped. With no proposal the title stays as it is.
    if (const std::optional<QString> suggestion = m_context.suggestedMeetingTitle.value())
        publish(m_context.meetingTitle, *suggestion);
    publish(m_context.suggestedMeetingTitle, std::nullopt);
}

void CallContext::dismissSuggestedMeetingTitle()
{
    publish(m_context.suggestedMeetingTitle, std::nullopt);
}

void CallContext::setLastError(std::optional<QString> message)
{
    publish(m_context.lastError, std::move(message));
}

void CallContext::dismissSignedOutNotice()
{
    publish(m_signedOutNotice, std::nullopt);
}

bool CallContext::debugPresentMandatoryNotice(const QString &id, const QString &message)
{
    return presentMandatoryNotice(id, message, BuildSettings::liveTestHooksEnabled);
}

bool CallContext::debugClearMandatoryNotice(const QString &id)
{
    return clearMandatoryNotice(id, BuildSettings::liveTestHooksEnabled);
}

bool CallContext::presentMandatoryNotice(const QString &id, const QString &message, bool hooksEnabled)
{
    // A notice that is up is never replaced: while "a" shows, presenting "b", or "a" again,
    // returns false and the first message stays.
    if (!hooksEnabled || m_liveTestMandatoryNotice.value() || id.isEmpty())
        return false;
    publish(m_liveTestMandatoryNotice, LiveTestMandatoryNotice { id, message });
    return true;
}

bool CallContext::clearMandatoryNotice(const QString &id, bool hooksEnabled)
{
    const std::optional<LiveTestMandatoryNotice> shown = m_liveTestMandatoryNotice.value();
    // The id has to match, so a late clear for "a" cannot take down "b".
    if (!hooksEnabled || !shown || shown->id != id)
        return false;
    publish(m_liveTestMandatoryNotice, std::nullopt);
    return true;
}

QCoro::Task<void> CallContext::runWindowStartup(TaskContext context)
{
    // Only this callback may be empty; the other start-up callbacks are called untested and must
    // be set.
    if (m_context.loadDismissedMeetings)
        m_context.loadDismissedMeetings();
    // The only wait here. If it throws, none of the later steps run, and this object must outlive
    // it because m_context is used afterwards.
    co_await m_context.refreshPermissionStatus(context);
    m_context.navigation.showScreen(AppScreen::live);
    UserDefaults onboarding = Config::onboardingDefaults(context);
    const QString versionKey = Config::Keys::onboardingStateVersion;
    // A missing value counts as 0, so 0 and 1 are raised to 2, while 2 or more is left alone and
    // never lowered.
    if (onboarding.integer(versionKey).value_or(0) <= 1)
        onboarding.setInteger(versionKey, 2);
    // Last, once everything else is restored: calls a crash left as recovery copies are filed.
    m_context.reconcileRecoveredSessions();
}

} // namespace velmora::appstate
