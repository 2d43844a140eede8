// The context, account, workspace and navigation fields: their launch values, the setters that
// persist settings and the observers that follow the account connection.

#include "AppState.h"

#include "AppState/Grounding/Grounding.h"

#include "BuildSettings.h"
#include "Config/Config.h"
#include "Models/NotesRtf.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::loadPresentationSettingsAtLaunch()
{
    appAppearance = Config::appAppearance(userDefaults());
    sendMeetingNotesWithAsks = Config::meetingNotesInPrompts(userDefaults());
    readingTextScale = Config::readingTextScale(userDefaults());
}

void AppState::loadSessionIdentityAtLaunch()
{
    currentSessionID = QUuid::createUuid();
}

void AppState::loadMicrosoftAccountAtLaunch()
{
    // Whether a Microsoft grant is stored (microsoftConnected) joins with the grant store.
    microsoftAccountKind
        = microsoftAccountKindFromRawValue(userDefaults().string(u"microsoft.accountKind"_s).value_or(QString()));
}

void AppState::installContextObservers()
{
    if (m_contextObserversInstalled)
        return;
    m_contextObserversInstalled = true;
    m_notifiers.push_back(kestromConnected.addNotifier([this] { m_grounding->rebuildPromptWorkflows(); }));
}

void AppState::setSendMeetingNotesWithAsks(bool enabled)
{
    sendMeetingNotesWithAsks = enabled;
    userDefaults().setBool(u"notes.sendWithAsks"_s, enabled);
}

std::optional<QString> AppState::meetingNotesForPrompt() const
{
    if (!sendMeetingNotesWithAsks.value())
        return std::nullopt;
    const std::optional<QString> plain = NotesRtf::plainText(meetingNotesRTF.value());
    if (!plain)
        return std::nullopt;
    const QString notes = text::trimmed(*plain);
    if (notes.isEmpty())
        return std::nullopt;
    return notes;
}

void AppState::updateMeetingNotes(const std::optional<QByteArray> &rtf)
{
    if (meetingNotesRTF.value() == rtf)
        return;
    meetingNotesRTF = rtf;
}

bool AppState::debugPresentMandatoryNotice(const QString &id, const QString &message)
{
    return presentMandatoryNotice(id, message, BuildSettings::liveTestHooksEnabled);
}

bool AppState::debugClearMandatoryNotice(const QString &id)
{
    return clearMandatoryNotice(id, BuildSettings::liveTestHooksEnabled);
}

bool AppState::presentMandatoryNotice(const QString &id, const QString &message, bool hooksEnabled)
{
    if (!hooksEnabled || liveTestMandatoryNotice.value() || id.isEmpty())
        return false;
    liveTestMandatoryNotice = appstate::LiveTestMandatoryNotice { id, message };
    return true;
}

bool AppState::clearMandatoryNotice(const QString &id, bool hooksEnabled)
{
    const std::optional<appstate::LiveTestMandatoryNotice> shown = liveTestMandatoryNotice.value();
    if (!hooksEnabled || !shown || shown->id != id)
        return false;
    liveTestMandatoryNotice = std::nullopt;
    return true;
}

} // namespace velmora
