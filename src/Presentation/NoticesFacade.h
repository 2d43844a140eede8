#pragma once

#include "Models/AI/WeeklyDigest.h"

#include <QObject>
#include <QProperty>
#include <QString>

#include <functional>

namespace velmora {

class AppState;
class ChangeCoalescer;

// What views show of the notices that cross the whole window: the error toast, the signed-out
// bar, the automation's mandatory notice, the synced-meeting deletion and digest confirmations;
// and, as events, each notice that appears. Every change comes from the store, announced once
// after the store operation that made it; the commands here only ask the store.
class NoticesFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged BINDABLE bindableLastError)
    Q_PROPERTY(bool hasSignedOutNotice READ hasSignedOutNotice NOTIFY hasSignedOutNoticeChanged BINDABLE
            bindableHasSignedOutNotice)
    Q_PROPERTY(SignedOutReason signedOutReason READ signedOutReason NOTIFY signedOutReasonChanged BINDABLE
            bindableSignedOutReason)
    Q_PROPERTY(
        QString signedOutMessage READ signedOutMessage NOTIFY signedOutMessageChanged BINDABLE bindableSignedOutMessage)
    Q_PROPERTY(bool hasMandatoryNotice READ hasMandatoryNotice NOTIFY hasMandatoryNoticeChanged BINDABLE
            bindableHasMandatoryNotice)
    Q_PROPERTY(QString mandatoryNoticeID READ mandatoryNoticeID NOTIFY mandatoryNoticeIDChanged BINDABLE
            bindableMandatoryNoticeID)
    Q_PROPERTY(QString mandatoryNoticeMessage READ mandatoryNoticeMessage NOTIFY mandatoryNoticeMessageChanged BINDABLE
            bindableMandatoryNoticeMessage)
    Q_PROPERTY(QString syncedMeetingDeletionNotice READ syncedMeetingDeletionNotice NOTIFY
            syncedMeetingDeletionNoticeChanged BINDABLE bindableSyncedMeetingDeletionNotice)
    Q_PROPERTY(
        QString digestCopyNotice READ digestCopyNotice NOTIFY digestCopyNoticeChanged BINDABLE bindableDigestCopyNotice)

public:
    enum class SignedOutReason { sessionMissingAtLaunch, expired };
    Q_ENUM(SignedOutReason)

    explicit NoticesFacade(AppState &store, QObject *parent = nullptr);
    ~NoticesFacade() override;

    // The last user-facing error, for the error toast; empty when none.
    QString lastError() const { return m_lastError.value(); }
    QBindable<QString> bindableLastError() const { return &m_lastError; }
    // The signed-out bar is shown: a notice is set and this build has an account backend.
    bool hasSignedOutNotice() const { return m_hasSignedOutNotice.value(); }
    QBindable<bool> bindableHasSignedOutNotice() const { return &m_hasSignedOutNotice; }
    // Meaningful only while hasSignedOutNotice.
    SignedOutReason signedOutReason() const { return m_signedOutReason.value(); }
    QBindable<SignedOutReason> bindableSignedOutReason() const { return &m_signedOutReason; }
    // The bar's text; empty while it is not shown.
    QString signedOutMessage() const { return m_signedOutMessage.value(); }
    QBindable<QString> bindableSignedOutMessage() const { return &m_signedOutMessage; }
    // A notice the automation forces over the window, to acknowledge.
    bool hasMandatoryNotice() const { return m_hasMandatoryNotice.value(); }
    QBindable<bool> bindableHasMandatoryNotice() const { return &m_hasMandatoryNotice; }
    QString mandatoryNoticeID() const { return m_mandatoryNoticeID.value(); }
    QBindable<QString> bindableMandatoryNoticeID() const { return &m_mandatoryNoticeID; }
    QString mandatoryNoticeMessage() const { return m_mandatoryNoticeMessage.value(); }
    QBindable<QString> bindableMandatoryNoticeMessage() const { return &m_mandatoryNoticeMessage; }
    // What the deletion of synced meetings says; empty when nothing.
    QString syncedMeetingDeletionNotice() const { return m_syncedMeetingDeletionNotice.value(); }
    QBindable<QString> bindableSyncedMeetingDeletionNotice() const { return &m_syncedMeetingDeletionNotice; }
    // The confirmation of the last weekly digest copy; empty when none.
    QString digestCopyNotice() const { return m_digestCopyNotice.value(); }
    QBindable<QString> bindableDigestCopyNotice() const { return &m_digestCopyNotice; }

    // Copies the weekly digest of the last seven days for `audience` over the current owner's
    // saved calls, handing the text to `write` (the clipboard's plain-text writer in the app); the
    // store then sets the confirmation.
    void copyWeeklyDigest(WeeklyDigest::Audience audience, const std::function<void(const QString &text)> &write);

public Q_SLOTS:
    // Clears the mandatory notice shown now; false when the build's automation hooks are off or
    // another notice took its place.
    bool acknowledgeMandatoryNotice();
    void dismissError();
    // Clears the store's signed-out notice, for every view that reads it.
    void dismissSignedOutNotice();
    // Shows `message` in the error toast, replacing any error shown.
    void reportError(const QString &message);

Q_SIGNALS:
    void lastErrorChanged();
    void hasSignedOutNoticeChanged();
    void signedOutReasonChanged();
    void signedOutMessageChanged();
    void hasMandatoryNoticeChanged();
    void mandatoryNoticeIDChanged();
    void mandatoryNoticeMessageChanged();
    void syncedMeetingDeletionNoticeChanged();
    void digestCopyNoticeChanged();
    // Events, after the properties announced: a new text each time the notice changes to one.
    void errorRaised(const QString &message);
    void signedOutNoticeRaised(const QString &message);
    void mandatoryNoticeRaised(const QString &id, const QString &message);
    void syncedMeetingDeletionNoticeRaised(const QString &message);

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    Q_OBJECT_BINDABLE_PROPERTY(NoticesFacade, QString, m_lastError, &NoticesFacade::lastErrorChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NoticesFacade, bool, m_hasSignedOutNotice, false, &NoticesFacade::hasSignedOutNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(NoticesFacade, SignedOutReason, m_signedOutReason, SignedOutReason::expired,
        &NoticesFacade::signedOutReasonChanged)
    Q_OBJECT_BINDABLE_PROPERTY(NoticesFacade, QString, m_signedOutMessage, &NoticesFacade::signedOutMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        NoticesFacade, bool, m_hasMandatoryNotice, false, &NoticesFacade::hasMandatoryNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY(NoticesFacade, QString, m_mandatoryNoticeID, &NoticesFacade::mandatoryNoticeIDChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        NoticesFacade, QString, m_mandatoryNoticeMessage, &NoticesFacade::mandatoryNoticeMessageChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        NoticesFacade, QString, m_syncedMeetingDeletionNotice, &NoticesFacade::syncedMeetingDeletionNoticeChanged)
    Q_OBJECT_BINDABLE_PROPERTY(NoticesFacade, QString, m_digestCopyNotice, &NoticesFacade::digestCopyNoticeChanged)
};

} // namespace velmora
