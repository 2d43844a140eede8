/*
 * Keeps nine settings in step with the store. The constructor subscribes to the store's notifier
 * and then loads everything; afterwards each changed key passes through refresh, which reads the
 * value again with the matching Config function, so defaults and clamps apply here too.
 */
#include "ConfigValues.h"

#include "Config.h"
#include "ConfigKeys.h"
#include "Platform/Settings/UserDefaultsNotifier.h"

namespace velmora {

ConfigValues::ConfigValues(UserDefaults defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(std::move(defaults))
{
    // Writes on other threads arrive queued, in their order, on this object's thread.
    connect(m_defaults.notifier(), &UserDefaultsNotifier::changed, this, &ConfigValues::refresh);
    // Loading after connecting leaves no gap in which a write could be missed.
    refresh(QString());
}

ConfigValues::~ConfigValues() = default;

ConfigValues &ConfigValues::standard()
{
    // The object belongs to the thread of the first call, which is where queued changes are
    // delivered.
    static ConfigValues values { UserDefaults::standard() };
    return values;
}

// Reads the value behind `key` again; the empty key reads every value.
void ConfigValues::refresh(const QString &key)
{
    // A key that matches no line below changes nothing. Assigning an equal value emits no signal.
    const bool all = key.isEmpty();
    const UserDefaults &d = m_defaults;
    if (all || key == Config::Keys::appearanceMode)
        m_appAppearance = Config::appAppearance(d).value;
    if (all || key == Config::Keys::readingScale)
        m_readingTextScale = Config::readingTextScale(d);
    if (all || key == Config::Keys::callDetection)
        m_callDetectionEnabled = Config::callDetectionEnabled(d);
    if (all || key == Config::Keys::reminders)
        m_meetingRemindersEnabled = Config::meetingRemindersEnabled(d);
    if (all || key == Config::Keys::reminderMinutes)
        m_meetingReminderMinutes = Config::meetingReminderMinutes(d);
    if (all || key == Config::Keys::liveSummary)
        m_liveSummaryEnabled = Config::liveSummaryEnabled(d);
    if (all || key == Config::Keys::blindSpotText)
        m_blindSpotTextNotificationsEnabled = Config::blindSpotTextNotificationsEnabled(d);
    if (all || key == Config::Keys::outboundRedaction)
        m_outboundRedactionEnabled = Config::outboundRedactionEnabled(d);
    if (all || key == Config::Keys::sessionLog)
        m_sessionLogEnabled = Config::sessionLogEnabled(d);
}

} // namespace velmora
