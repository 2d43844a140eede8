#pragma once

#include "Models/StructuredArtifact.h"
#include "Models/UpcomingMeeting.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the home screen shows between calls (today's calendar meetings and the ones set aside,
// whether the current owner has saved calls, the context the next call will use, the last
// structured artefact) and its commands. Read-only: every change comes from the store.
class HomeFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<UpcomingMeeting> upcomingMeetings READ upcomingMeetings NOTIFY upcomingMeetingsChanged BINDABLE
            bindableUpcomingMeetings)
    Q_PROPERTY(QSet<QString> dismissedMeetingIDs READ dismissedMeetingIDs NOTIFY dismissedMeetingIDsChanged BINDABLE
            bindableDismissedMeetingIDs)
    Q_PROPERTY(bool hasHistory READ hasHistory NOTIFY hasHistoryChanged BINDABLE bindableHasHistory)
    Q_PROPERTY(QStringList contextFileNames READ contextFileNames NOTIFY contextFileNamesChanged BINDABLE
            bindableContextFileNames)
    Q_PROPERTY(QStringList contextFolderNames READ contextFolderNames NOTIFY contextFolderNamesChanged BINDABLE
            bindableContextFolderNames)
    Q_PROPERTY(std::optional<StructuredArtifact> lastStructuredArtifact READ lastStructuredArtifact NOTIFY
            lastStructuredArtifactChanged BINDABLE bindableLastStructuredArtifact)

public:
    explicit HomeFacade(AppState &store, QObject *parent = nullptr);
    ~HomeFacade() override;

    // The calendar meetings about to start, in the store's order.
    QList<UpcomingMeeting> upcomingMeetings() const { return m_upcomingMeetings.value(); }
    QBindable<QList<UpcomingMeeting>> bindableUpcomingMeetings() const { return &m_upcomingMeetings; }
    QSet<QString> dismissedMeetingIDs() const { return m_dismissedMeetingIDs.value(); }
    QBindable<QSet<QString>> bindableDismissedMeetingIDs() const { return &m_dismissedMeetingIDs; }
    // The current owner may see at least one saved call: none pending deletion or deleted this run.
    bool hasHistory() const { return m_hasHistory.value(); }
    QBindable<bool> bindableHasHistory() const { return &m_hasHistory; }
    // The call's context files and folders by name, in the store's order.
    QStringList contextFileNames() const { return m_contextFileNames.value(); }
    QBindable<QStringList> bindableContextFileNames() const { return &m_contextFileNames; }
    QStringList contextFolderNames() const { return m_contextFolderNames.value(); }
    QBindable<QStringList> bindableContextFolderNames() const { return &m_contextFolderNames; }
    // The summary or tasks the structured buttons produced last; none before the first.
    std::optional<StructuredArtifact> lastStructuredArtifact() const { return m_lastStructuredArtifact.value(); }
    QBindable<std::optional<StructuredArtifact>> bindableLastStructuredArtifact() const
    {
        return &m_lastStructuredArtifact;
    }

public Q_SLOTS:
    // "Not this one": set aside, kept across restarts, its synced calendar context evicted. A
    // meeting without an id is left alone.
    void dismissMeeting(const QString &meetingID);
    // "Undo": listed again (evicted context is not brought back).
    void restoreMeeting(const QString &meetingID);
    // The screen appeared: a user without saved calls counts once in the onboarding funnel.
    // Nothing is counted before the saved calls are listed, so a user with history never is.
    void reportShown();

Q_SIGNALS:
    void upcomingMeetingsChanged();
    void dismissedMeetingIDsChanged();
    void hasHistoryChanged();
    void contextFileNamesChanged();
    void contextFolderNamesChanged();
    void lastStructuredArtifactChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY(
        HomeFacade, QList<UpcomingMeeting>, m_upcomingMeetings, &HomeFacade::upcomingMeetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        HomeFacade, QSet<QString>, m_dismissedMeetingIDs, &HomeFacade::dismissedMeetingIDsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(HomeFacade, bool, m_hasHistory, false, &HomeFacade::hasHistoryChanged)
    Q_OBJECT_BINDABLE_PROPERTY(HomeFacade, QStringList, m_contextFileNames, &HomeFacade::contextFileNamesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(HomeFacade, QStringList, m_contextFolderNames, &HomeFacade::contextFolderNamesChanged)
    Q_OBJECT_BINDABLE_PROPERTY(HomeFacade, std::optional<StructuredArtifact>, m_lastStructuredArtifact,
        &HomeFacade::lastStructuredArtifactChanged)
};

} // namespace velmora
