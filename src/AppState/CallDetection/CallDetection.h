#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Platform/Async/TaskContext.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

namespace velmora {

class AnyTaskHandle;
class CallDetector;
class Clock;
class CallNotifier;
struct MeetingBrief;
class MeetingReminderScheduler;
class Sleeper;
class TaskScope;
struct UpcomingMeeting;
class UserDefaults;

namespace appstate {

class GoogleWorkspace;
class MicrosoftGrant;
class RecordingSession;

// What the call detection reaches of the store.
struct CallDetectionContext
{
    RecordingSession &recording;
    UserDefaults &defaults;
    // The withdrawal of posted reminders runs here.
    TaskScope &storeLifetime;
    // The store's notifier and detector, built after the area and replaced by tests.
    const std::shared_ptr<CallNotifier> &callNotifier;
    const std::shared_ptr<CallDetector> &callDetector;
    const std::shared_ptr<MeetingReminderScheduler> &reminderScheduler;
    // The calendar preparation's reminder polling and what it found.
    std::optional<AnyTaskHandle> &remindersTask;
    StoreProperty<QList<UpcomingMeeting>> &upcomingMeetings;
    StoreProperty<QHash<QString, MeetingBrief>> &meetingBriefs;
    std::function<void()> beginRecordingIfConsented;
    std::function<void(const QString &)> showError;
    // The reminder polling: its pace, the two calendars it reads (the Google one through
    // `googleCalendarReader`: an access token, a horizon in seconds, a maximum count), and what it
    // renews after a pass.
    Clock &clock;
    Sleeper &sleeper;
    GoogleWorkspace &google;
    MicrosoftGrant &microsoft;
    std::function<QCoro::Task<QList<UpcomingMeeting>>(TaskContext, QString, double, int)> googleCalendarReader;
    QSet<QString> &briefsRequested;
    std::function<void()> refreshPrepOffer;
    // Offers the companies of the attendees of the meetings just published for the glossary.
    std::function<void(const QList<UpcomingMeeting> &)> proposeAttendeeGlossary;
    // The context suggested for the next meeting, renewed after the offer.
    std::function<QCoro::Task<void>(TaskContext)> refreshContextSuggestions;
    // The next meeting's brief, asked after each pass that read the calendars.
    std::function<QCoro::Task<void>(TaskContext)> refreshMeetingBrief;
};

// The call detector and the call notifier wired to the recording, and the meeting reminders
// following their setting. It holds no state of its own; its callbacks hold it weakly, since the
// notifier and the detector may outlive it.
class CallDetection final : public StoreArea
{
public:
    explicit CallDetection(CallDetectionContext context);
    ~CallDetection();

    // Wires the call notifier and detector to the recording; the store calls it once outside a
    // test host.
    void setUpCallDetection();
    // Reminder polling follows the setting; with reminders off, the posted reminders are withdrawn.
    void applyReminderSettings();

    // The settings of the detector, the notifier and the reminders, each written at once. The
    // detector starts or stops as the stored switch then reads; the reminders apply again. The
    // others are read where they act (the detector's media check, the recording's idle guard, the
    // blind-spot banner).
    void setCallDetectionEnabled(bool enabled);
    void setIgnoreMediaApps(bool ignore);
    void setIdleRecordingGuardEnabled(bool enabled);
    void setBlindSpotTextNotificationsEnabled(bool enabled);
    void setMeetingRemindersEnabled(bool enabled);
    // Stored clamped to 1...60.
    void setMeetingReminderMinutes(int minutes);

    // Seconds between two refreshes of the upcoming meetings while reminders poll.
    static constexpr int reminderPollSeconds = 300;
    // One refresh of the upcoming meetings and their reminders (the loop runs one at once, then
    // every five minutes).
    QCoro::Task<void> syncReminders(TaskContext context);

private:
    bool remindersWanted() const;
    void startReminderPolling();
    QCoro::Task<void> reminderLoop(TaskContext context, std::weak_ptr<CallDetection *> weak);
    // The Google meetings of the next day, or none when Google gave no usable answer for `lease`.
    QCoro::Task<std::optional<QList<UpcomingMeeting>>> googleReminderMeetings(
        TaskContext context, GoogleWorkspaceContextLease lease);

    CallDetectionContext m_context;
    std::shared_ptr<CallDetection *> m_alive;
};

} // namespace appstate
} // namespace velmora
