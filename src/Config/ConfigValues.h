/*
 * Offers a set of stored settings to QML and C++ bindings as properties that cannot be written
 * from outside. Changes flow one way: a Config setter writes the store, the store reports the key,
 * refresh reads the value again, and the bindable member emits its signal if the value differs. A
 * new setting needs its property, getter, bindable, signal and member here, and a line in refresh;
 * without that line it would keep its initial value.
 */
#pragma once

#include "Models/DesignSystem/AppAppearance.h"
#include "Platform/Settings/UserDefaults.h"

#include <QObject>
#include <QProperty>

namespace velmora {

// The settings that views show, as notifying, read-only values. Each follows its key in the user
// defaults, whoever changes it: a write of this process updates it before the write returns (on
// the writing thread's turn when that is not this object's thread), a write of another process
// once the file shows it. Values read as the matching Config reader does.
class ConfigValues final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(velmora::AppAppearance::Value appAppearance READ appAppearance NOTIFY appAppearanceChanged BINDABLE
            bindableAppAppearance)
    Q_PROPERTY(
        double readingTextScale READ readingTextScale NOTIFY readingTextScaleChanged BINDABLE bindableReadingTextScale)
    Q_PROPERTY(bool callDetectionEnabled READ callDetectionEnabled NOTIFY callDetectionEnabledChanged BINDABLE
            bindableCallDetectionEnabled)
    Q_PROPERTY(bool meetingRemindersEnabled READ meetingRemindersEnabled NOTIFY meetingRemindersEnabledChanged BINDABLE
            bindableMeetingRemindersEnabled)
    Q_PROPERTY(int meetingReminderMinutes READ meetingReminderMinutes NOTIFY meetingReminderMinutesChanged BINDABLE
            bindableMeetingReminderMinutes)
    Q_PROPERTY(bool liveSummaryEnabled READ liveSummaryEnabled NOTIFY liveSummaryEnabledChanged BINDABLE
            bindableLiveSummaryEnabled)
    Q_PROPERTY(bool blindSpotTextNotificationsEnabled READ blindSpotTextNotificationsEnabled NOTIFY
            blindSpotTextNotificationsEnabledChanged BINDABLE bindableBlindSpotTextNotificationsEnabled)
    Q_PROPERTY(bool outboundRedactionEnabled READ outboundRedactionEnabled NOTIFY outboundRedactionEnabledChanged
            BINDABLE bindableOutboundRedactionEnabled)
    Q_PROPERTY(bool sessionLogEnabled READ sessionLogEnabled NOTIFY sessionLogEnabledChanged BINDABLE
            bindableSessionLogEnabled)

public:
    // Follows `defaults`; the app's one instance follows the standard store (standard()).
    explicit ConfigValues(UserDefaults defaults, QObject *parent = nullptr);
    // Defined in the source file; the connection to the notifier ends with this object, as QObject
    // does for its receivers.
    ~ConfigValues() override;
    Q_DISABLE_COPY_MOVE(ConfigValues)

    // The values of the standard store, made on first use; main thread only.
    static ConfigValues &standard();

    // Reading a getter inside a Qt property binding registers the member as a dependency, so the
    // binding is evaluated again when the setting changes.
    AppAppearance::Value appAppearance() const { return m_appAppearance; }
    // The bindable is made from a const member, so callers can observe it or bind to it but cannot
    // set a value or install a binding through it. The same holds for the bindables below.
    QBindable<AppAppearance::Value> bindableAppAppearance() const { return &m_appAppearance; }
    // Already within 0.85 to 1.6, because refresh takes it from the clamping reader; views need no
    // check of their own.
    double readingTextScale() const { return m_readingTextScale; }
    QBindable<double> bindableReadingTextScale() const { return &m_readingTextScale; }
    bool callDetectionEnabled() const { return m_callDetectionEnabled; }
    QBindable<bool> bindableCallDetectionEnabled() const { return &m_callDetectionEnabled; }
    bool meetingRemindersEnabled() const { return m_meetingRemindersEnabled; }
    QBindable<bool> bindableMeetingRemindersEnabled() const { return &m_meetingRemindersEnabled; }
    // In minutes, from 1 to 60, whatever number the store holds.
    int meetingReminderMinutes() const { return m_meetingReminderMinutes; }
    QBindable<int> bindableMeetingReminderMinutes() const { return &m_meetingReminderMinutes; }
    bool liveSummaryEnabled() const { return m_liveSummaryEnabled; }
    QBindable<bool> bindableLiveSummaryEnabled() const { return &m_liveSummaryEnabled; }
    bool blindSpotTextNotificationsEnabled() const { return m_blindSpotTextNotificationsEnabled; }
    QBindable<bool> bindableBlindSpotTextNotificationsEnabled() const { return &m_blindSpotTextNotificationsEnabled; }
    bool outboundRedactionEnabled() const { return m_outboundRedactionEnabled; }
    QBindable<bool> bindableOutboundRedactionEnabled() const { return &m_outboundRedactionEnabled; }
    bool sessionLogEnabled() const { return m_sessionLogEnabled; }
    QBindable<bool> bindableSessionLogEnabled() const { return &m_sessionLogEnabled; }

Q_SIGNALS:
    // The signals are emitted by the bindable members below when their value really changes, so a
    // write that leaves the effective value alone is silent: going from 90 to 120 reminder minutes
    // reads as 60 both times.
    void appAppearanceChanged();
    void readingTextScaleChanged();
    void callDetectionEnabledChanged();
    void meetingRemindersEnabledChanged();
    void meetingReminderMinutesChanged();
    void liveSummaryEnabledChanged();
    void blindSpotTextNotificationsEnabledChanged();
    void outboundRedactionEnabledChanged();
    void sessionLogEnabledChanged();

private:
    // Serves both as the first load, with the empty key, and as the receiver of the notifier's
    // changed signal. It has to run on this object's thread, since it assigns the members that
    // bindings read.
    void refresh(const QString &key);

    // Held for the object's whole life, since each refresh reads from it, and set before the
    // constructor body asks it for the notifier.
    UserDefaults m_defaults;
    // The initial values here and below last only until the constructor's full refresh. This one
    // differs from the reader's default: with nothing stored, the member goes from automatic to
    // dark during construction, before anyone can connect to the signal. The other initial values
    // equal their readers' defaults, and a changed default belongs in the reader, since refresh
    // overwrites what stands here.
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigValues, AppAppearance::Value, m_appAppearance, AppAppearance::automatic,
        &ConfigValues::appAppearanceChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, double, m_readingTextScale, 1.0, &ConfigValues::readingTextScaleChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, bool, m_callDetectionEnabled, true, &ConfigValues::callDetectionEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, bool, m_meetingRemindersEnabled, true, &ConfigValues::meetingRemindersEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, int, m_meetingReminderMinutes, 5, &ConfigValues::meetingReminderMinutesChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, bool, m_liveSummaryEnabled, true, &ConfigValues::liveSummaryEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigValues, bool, m_blindSpotTextNotificationsEnabled, true,
        &ConfigValues::blindSpotTextNotificationsEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, bool, m_outboundRedactionEnabled, true, &ConfigValues::outboundRedactionEnabledChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        ConfigValues, bool, m_sessionLogEnabled, true, &ConfigValues::sessionLogEnabledChanged)
};

} // namespace velmora
