#pragma once

#include "Models/Persistence/SavedSession.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora {

class AppState;
class ChangeCoalescer;
class TaskContext;
class TaskScope;

// One saved call as the past-call browser lists it.
struct PastCallListRow
{
    QUuid id;
    QString title; // the display title
    bool suggested = false; // the title was derived from the call
    QString meta; // start, duration, lines and source; may be empty
    std::optional<QString> preview; // the gist under the title
    bool attached = false; // some context file of the live call comes from it

    bool operator==(const PastCallListRow &) const = default;
};

// A past call attached to the live call: its excerpt's lines, none when attached whole.
struct PastCallAttachment
{
    QUuid sessionID;
    std::optional<QList<QUuid>> lines;

    bool operator==(const PastCallAttachment &) const = default;
};

// The saved calls a view of past calls may list (during a live call those it may draw on, else
// the current owner's history), what of them is attached to the live call, and the commands that
// attach and detach them. A listed call is read whole only when it is opened, off the main thread.
class PastCallsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool live READ live NOTIFY liveChanged BINDABLE bindableLive)
    Q_PROPERTY(QList<PastCallListRow> calls READ calls NOTIFY callsChanged BINDABLE bindableCalls)
    Q_PROPERTY(
        QList<PastCallAttachment> attachments READ attachments NOTIFY attachmentsChanged BINDABLE bindableAttachments)

public:
    explicit PastCallsFacade(AppState &store, QObject *parent = nullptr);
    ~PastCallsFacade() override;

    // A call is recording or paused.
    bool live() const { return m_live.value(); }
    QBindable<bool> bindableLive() const { return &m_live; }
    QList<PastCallListRow> calls() const { return m_calls.value(); }
    QBindable<QList<PastCallListRow>> bindableCalls() const { return &m_calls; }
    QList<PastCallAttachment> attachments() const { return m_attachments.value(); }
    QBindable<QList<PastCallAttachment>> bindableAttachments() const { return &m_attachments; }

    bool isAttached(const QUuid &sessionID) const;
    // The attached excerpt's lines in transcript order; none when attached whole or not at all.
    std::optional<QList<QUuid>> attachedLines(const QUuid &sessionID) const;
    // Whether attaching exactly these lines of the call fits one past-call file.
    static bool selectionFits(const SavedSession &call, const QSet<QUuid> &lines);

    // Reads the listed call whole off the main thread; `done` runs on the main thread while
    // `receiver` lives, with none when the call is not listed or its file no longer reads.
    void open(const QUuid &sessionID, QObject *receiver, std::function<void(std::optional<SavedSession>)> done);

public Q_SLOTS:
    // Attaches the call whole (no lines) or the lines given; false when the store declined or
    // nothing changed.
    bool attach(const SavedSession &call, const std::optional<QSet<QUuid>> &lines);
    bool detach(const QUuid &sessionID);
    // Detaches the listed call when it is attached; otherwise reads it whole off the main thread
    // and attaches all of it. For rows that hold only the call's id.
    void toggle(const QUuid &sessionID);

Q_SIGNALS:
    void liveChanged();
    void callsChanged();
    void attachmentsChanged();

private:
    void refresh();
    // A call of the history (no call live) read whole, for the account it was listed for.
    QCoro::Task<std::optional<SavedSession>> openListed(TaskContext context, QUuid sessionID);

    AppState &m_store;
    ChangeCoalescer *m_changes;
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(PastCallsFacade, bool, m_live, false, &PastCallsFacade::liveChanged)
    Q_OBJECT_BINDABLE_PROPERTY(PastCallsFacade, QList<PastCallListRow>, m_calls, &PastCallsFacade::callsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        PastCallsFacade, QList<PastCallAttachment>, m_attachments, &PastCallsFacade::attachmentsChanged)
    std::unique_ptr<TaskScope> m_tasks;
};

} // namespace velmora
