/*
 * Mirrors the store's window-wide notices into bindable properties and raises events for those
 * that newly appear. A watched change reaches refresh through the coalescer; refresh remembers the
 * old texts, writes the properties in one batch and then compares. The commands change only the
 * store, and their effect returns by the same path. The digest confirmation has a property but no
 * event of its own.
 */
#include "NoticesFacade.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/CallContext/CallContext.h"
#include "AppState/MeetingSync/MeetingSync.h"
#include "AppState/WeeklyDigest/WeeklyDigestCopy.h"
#include "ChangeCoalescer.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString signedOutText(const appstate::SignedOutNotice &notice)
{
    QString text = notice.reason == appstate::SignedOutReason::expired
        ? u"Your Brindove session expired. Google Workspace was disconnected to protect that account. Sign in again to restore your blind-spot scans and assistant prompts, and sync."_s
        : u"You've been signed out of Brindove. Google Workspace was disconnected to protect that account; other connected apps remain available. Sign in again to restore your blind-spot scans and assistant prompts, and sync."_s;
    // The address becomes part of the text that refresh compares, so a notice for another account
    // counts as new even when the reason is the same.
    if (notice.email && !notice.email->isEmpty())
        text += u" Last signed in as "_s + *notice.email + u"."_s;
    return text;
}

} // namespace

NoticesFacade::NoticesFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    m_changes->watch(store.contextState().lastError);
    m_changes->watch(store.callContext().signedOutNotice());
    m_changes->watch(store.callContext().liveTestMandatoryNotice());
    m_changes->watch(store.meetingSync().syncedMeetingDeletionNotice());
    m_changes->watch(store.contextState().digestCopyNotice);
    // Events raised by this first call come before anyone can connect. A view created later must
    // read the properties to learn of a notice that was already set.
    refresh();
}

NoticesFacade::~NoticesFacade() = default;

void NoticesFacade::copyWeeklyDigest(
    WeeklyDigest::Audience audience, const std::function<void(const QString &text)> &write)
{
    m_store.weeklyDigest().copy(audience, nullptr, write);
}

void NoticesFacade::refresh()
{
    // These copies must be taken before the batch overwrites the properties, or no notice would
    // look new below. The mandatory notice is remembered by its id, the others by their text.
    const QString errorBefore = m_lastError.value();
    const QString signedOutBefore = m_signedOutMessage.value();
    const QString mandatoryBefore = m_mandatoryNoticeID.value();
    const QString deletionBefore = m_syncedMeetingDeletionNotice.value();
    {
        PropertyBatch batch;
        // A missing value becomes an empty string, so views and the comparison below treat "none"
        // and "empty" alike.
        batch.set(m_lastError, m_store.contextState().lastError.value().value_or(QString()));
        // Without an account backend there is nothing to sign in to again: no bar.
        const std::optional<appstate::SignedOutNotice> signedOut = m_store.accountScope().kestromAvailable()
            ? m_store.callContext().signedOutNotice().value()
            : std::nullopt;
        batch.set(m_hasSignedOutNotice, signedOut.has_value());
        // With no notice the reason goes back to expired, the property's initial value, so it says
        // nothing by itself.
        batch.set(m_signedOutReason,
            signedOut && signedOut->reason == appstate::SignedOutReason::sessionMissingAtLaunch
                ? SignedOutReason::sessionMissingAtLaunch
                : SignedOutReason::expired);
        batch.set(m_signedOutMessage, signedOut ? signedOutText(*signedOut) : QString());
        const std::optional<appstate::LiveTestMandatoryNotice> mandatory
            = m_store.callContext().liveTestMandatoryNotice().value();
        batch.set(m_hasMandatoryNotice, mandatory.has_value());
        batch.set(m_mandatoryNoticeID, mandatory ? mandatory->id : QString());
        batch.set(m_mandatoryNoticeMessage, mandatory ? mandatory->message : QString());
        batch.set(m_syncedMeetingDeletionNotice,
            m_store.meetingSync().syncedMeetingDeletionNotice().value().value_or(QString()));
        batch.set(m_digestCopyNotice, m_store.contextState().digestCopyNotice.value().value_or(QString()));
    }
    // A change from "" to "A" or from "A" to "B" raises an event; "A" staying "A" or being cleared
    // does not. A text cleared and set again between two refreshes therefore raises nothing.
    const auto raised = [](const QString &now, const QString &before) { return !now.isEmpty() && now != before; };
    if (raised(m_lastError.value(), errorBefore))
        Q_EMIT errorRaised(m_lastError.value());
    if (raised(m_signedOutMessage.value(), signedOutBefore))
        Q_EMIT signedOutNoticeRaised(m_signedOutMessage.value());
    // Compared by id: the same message under a new id is raised again, while a new message under
    // the same id only updates the property.
    if (m_hasMandatoryNotice.value() && m_mandatoryNoticeID.value() != mandatoryBefore)
        Q_EMIT mandatoryNoticeRaised(m_mandatoryNoticeID.value(), m_mandatoryNoticeMessage.value());
    if (raised(m_syncedMeetingDeletionNotice.value(), deletionBefore))
        Q_EMIT syncedMeetingDeletionNoticeRaised(m_syncedMeetingDeletionNotice.value());
}

bool NoticesFacade::acknowledgeMandatoryNotice()
{
    // Read from the store, since the mirrored property can lag until the next refresh. With no
    // notice the result is false and nothing is cleared.
    const std::optional<appstate::LiveTestMandatoryNotice> shown
        = m_store.callContext().liveTestMandatoryNotice().value();
    return shown && m_store.callContext().debugClearMandatoryNotice(shown->id);
}

void NoticesFacade::dismissError()
{
    // The cleared error comes back through refresh as an empty lastError, which raises no event.
    m_store.callContext().setLastError(std::nullopt);
}

void NoticesFacade::reportError(const QString &message)
{
    // Reporting the text already shown raises no second errorRaised, because refresh compares
    // texts.
    m_store.callContext().setLastError(message);
}

void NoticesFacade::dismissSignedOutNotice()
{
    m_store.callContext().dismissSignedOutNotice();
}

} // namespace velmora

#include "moc_NoticesFacade.cpp"
