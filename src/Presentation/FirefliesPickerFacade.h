#pragma once

#include "Models/HistoryImport/FirefliesPastCalls.h"

#include <QList>
#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What the meeting-notes picker shows of the store: the listed meetings, whether a listing or an
// import runs, the last failure, and whether the home screen offers the picker at all; with the
// store's two commands. Read-only: every change comes from the store, announced once.
class FirefliesPickerFacade final : public QObject
{
    Q_OBJECT

public:
    using Meeting = FirefliesPastCalls::MeetingSummary;

    explicit FirefliesPickerFacade(AppState &store, QObject *parent = nullptr);
    ~FirefliesPickerFacade() override;

    QList<Meeting> meetings() const { return m_meetings.value(); }
    QBindable<QList<Meeting>> bindableMeetings() const { return &m_meetings; }
    bool busy() const { return m_busy.value(); }
    QBindable<bool> bindableBusy() const { return &m_busy; }
    // Shown as it stands; an empty text still counts as a failure.
    std::optional<QString> error() const { return m_error.value(); }
    QBindable<std::optional<QString>> bindableError() const { return &m_error; }
    // No recording, and the meeting-notes connector is authorised: read as the home screen's
    // menu opens.
    bool canImport() const;

public Q_SLOTS:
    // Lists the recent meetings afresh ("Reload", "Try again", opening the picker).
    void load();

public:
    // Imports one listed meeting; `onFinished` hears whether it was saved and opened, and is not
    // called when the import could not start.
    void importMeeting(const Meeting &meeting, std::function<void(bool saved)> onFinished);

Q_SIGNALS:
    void meetingsChanged();
    void busyChanged();
    void errorChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY(
        FirefliesPickerFacade, QList<Meeting>, m_meetings, &FirefliesPickerFacade::meetingsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        FirefliesPickerFacade, bool, m_busy, false, &FirefliesPickerFacade::busyChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        FirefliesPickerFacade, std::optional<QString>, m_error, &FirefliesPickerFacade::errorChanged)
};

} // namespace velmora
