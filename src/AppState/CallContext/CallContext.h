#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/DesignSystem/AppAppearance.h"
#include "Models/Integrations/MicrosoftAccountKind.h"
#include "Platform/Async/Task.h"

#include <QByteArray>
#include <QProperty>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velmora {

class UserDefaults;

namespace appstate {

class Navigation;
class StoreTestSeam;

// What the call's context reaches of the rest of the store.
struct CallContextContext
{
    // The settings the appearance, the notes switch, the text scale and the Microsoft account
    // kind are kept in.
    UserDefaults &defaults;
    // Applies an appearance to the running app; empty in a store built without one.
    const std::function<void(AppAppearance)> &appearanceApplier;
    // The call's id: launch gives it its first value, a new call or a restored one renews it.
    QUuid &sessionID;
    // The call's title and the title proposed for it, which the workspace, the calendar set-up
    // and the title suggestion write too.
    StoreProperty<QString> &meetingTitle;
    StoreProperty<std::optional<QString>> &suggestedMeetingTitle;
    // The one error line, which every subsystem writes.
    StoreProperty<std::optional<QString>> &lastError;
    // Observed once the observers are installed: the prompt workflows follow the account
    // connection.
    const StoreProperty<bool> &kestromConnected;
    std::function<void()> rebuildPromptWorkflows;
    // The window's start-up: the capture permissions, the screen shown first, and the calls a
    // crash left as recovery copies.
    std::function<QCoro::Task<void>(TaskContext)> refreshPermissionStatus;
    Navigation &navigation;
    std::function<void()> reconcileRecoveredSessions;
    // The calendar meetings the user hid from the focus list, read back.
    std::function<void()> loadDismissedMeetings;
};

// The context of the call as the window shows it: the appearance and reading scale, the meeting
// notes and whether they go with a question, the Microsoft account kind stored at launch, the
// call's title commands, the error line's and notices' commands (the signed-out notice, the
// mandatory notice of the live test hooks) and the window's start-up steps the store owns. It runs
// no tasks of its own (the start-up runs under its caller's context), so it has no task scope.
class CallContext final : public StoreArea
{
public:
    explicit CallContext(CallContextContext context);
    ~CallContext();

    const StoreProperty<AppAppearance> &appAppearance() const { return m_appAppearance; }
    const StoreProperty<double> &readingTextScale() const { return m_readingTextScale; }
    const StoreProperty<std::optional<QByteArray>> &meetingNotesRTF() const { return m_meetingNotesRTF; }
    const StoreProperty<bool> &sendMeetingNotesWithAsks() const { return m_sendMeetingNotesWithAsks; }
    const StoreProperty<MicrosoftAccountKind> &microsoftAccountKind() const { return m_microsoftAccountKind; }
    const StoreProperty<std::optional<SignedOutNotice>> &signedOutNotice() const { return m_signedOutNotice; }
    const StoreProperty<std::optional<LiveTestMandatoryNotice>> &liveTestMandatoryNotice() const
    {
        return m_liveTestMandatoryNotice;
    }

    // Launch loads, called by the store's constructor at its steps 1.1 (appearance, notes, text
    // scale), 1.2 (the call's id) and 1.5 (the stored Microsoft account kind).
    void loadPresentationSettingsAtLaunch();
    void loadSessionIdentityAtLaunch();
    void loadMicrosoftAccountAtLaunch();
    // Once per store; a second call does nothing.
    void installObservers();

    // Stores and persists the appearance, and applies it to the running app.
    void setAppearance(AppAppearance appearance);
    // Publishes the reading text scale, then stores what was published (clamped by the setting).
    void setReadingTextScale(double scale);
    // Stores and persists the switch.
    void setSendMeetingNotesWithAsks(bool enabled);
    // The meeting notes to send with a question, or none.
    std::optional<QString> meetingNotesForPrompt() const;
    // Assigns only a different value, so an equal one publishes nothing.
    void updateMeetingNotes(const std::optional<QByteArray> &rtf);

    // What the meeting column changes directly.
    void setMeetingTitle(const QString &title);
    // Makes a proposed title the call's, then drops the proposal.
    void acceptSuggestedMeetingTitle();
    void dismissSuggestedMeetingTitle();
    // Any part of the app may show an error or clear it.
    void setLastError(std::optional<QString> message);
    void dismissSignedOutNotice();
    // The account session records why it went away.
    void showSignedOutNotice(const SignedOutNotice &notice) { publish(m_signedOutNotice, notice); }

    // The live test hooks' mandatory notice: one at a time, by id.
    bool debugPresentMandatoryNotice(const QString &id, const QString &message);
    bool debugClearMandatoryNotice(const QString &id);
    // The two above with the build switch given (debugPresent... pass the build's own).
    bool presentMandatoryNotice(const QString &id, const QString &message, bool hooksEnabled);
    bool clearMandatoryNotice(const QString &id, bool hooksEnabled);

    // The main window's start-up steps the store owns, in order.
    QCoro::Task<void> runWindowStartup(TaskContext context);

private:
    friend class StoreTestSeam;

    CallContextContext m_context;
    StoreProperty<AppAppearance> m_appAppearance { AppAppearance::dark };
    StoreProperty<double> m_readingTextScale { 1.0 };
    StoreProperty<std::optional<QByteArray>> m_meetingNotesRTF;
    StoreProperty<bool> m_sendMeetingNotesWithAsks { false };
    StoreProperty<MicrosoftAccountKind> m_microsoftAccountKind { MicrosoftAccountKind::unknown };
    StoreProperty<std::optional<SignedOutNotice>> m_signedOutNotice;
    StoreProperty<std::optional<LiveTestMandatoryNotice>> m_liveTestMandatoryNotice;
    std::optional<QPropertyNotifier> m_kestromConnectedWatch;
};

} // namespace appstate

} // namespace velmora
