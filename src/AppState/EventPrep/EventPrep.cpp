#include "AppState/EventPrep/EventPrep.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Context/EventPrepStore.h"
#include "Context/LiveHistoryContextService.h"
#include "Models/MeetingCalendarMerge.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr double prepHorizonStep = 1'209'600; // two weeks, in seconds
constexpr int prepMeetingLimit = 100;

QString prepErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &failure) {
        return failure.userMessage();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

bool prepIsCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

bool cacheHoldsGoogleGrantAt(quint64 revision)
{
    return Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
        return state.google.has_value() && state.googleRevision == revision;
    });
}

} // namespace

EventPrep::EventPrep(EventPrepContext context)
    : m_context(std::move(context))
{ }

EventPrep::~EventPrep()
{
    m_tasks.close();
}

void EventPrep::closeTasks()
{
    m_tasks.close();
}

QString EventPrep::bindingAccount()
{
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    return session ? session->email.toLower() : u"local"_s;
}

bool EventPrep::googleHasCalendarScope() const
{
    return m_context.google.grantedServices().contains(GoogleService::calendar);
}

qsizetype EventPrep::totalContextChars() const
{
    qsizetype total = 0;
    for (const ImportedContextFile &file : m_context.accountScope.allContextFiles())
        total += file.text.size();
    total += m_context.contextNotes.value().size();
    if (m_context.meetingNotesForPrompt)
        if (const std::optional<QString> notes = m_context.meetingNotesForPrompt())
            total += notes->size();
    return std::max<qsizetype>(total, 0);
}

QList<ContextSet> EventPrep::contextSets() const
{
    return m_context.accountScope.visibleContextSets(m_context.storedContextSets.value());
}

QList<ImportedContextFile> EventPrep::filesToKeep(const QList<ImportedContextFile> &files) const
{
    return LiveHistoryContextService::removingAll(
        ImportedContextFile::filteringForAccount(files, m_context.accountScope.contextOwnerNamespace()));
}

std::optional<QString> EventPrep::googleContextOwner(const QList<ImportedContextFile> &files) const
{
    const bool fromGoogle = std::any_of(files.cbegin(), files.cend(),
        [](const ImportedContextFile &file) { return file.origin == ImportedContextOrigin::googleWorkspace; });
    if (!fromGoogle)
        return std::nullopt;
    const std::optional<QString> grantOwner = Config::credentialCache().withLock(
        [](const CredentialMemoryCache::State &state) { return state.googleOwner; });
    if (grantOwner && !grantOwner->trimmed().isEmpty())
        return grantOwner;
    const std::optional<KestromSession> session = Config::credentialCache().kestromSessionSnapshot().session;
    return session ? session->accountScopeID() : std::nullopt;
}

// --- Meetings ---

QCoro::Task<EventPrep::CalendarAnswer> EventPrep::googleMeetings(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> given)
{
    GoogleWorkspace &google = m_context.google;
    const std::optional<GoogleWorkspaceActionLease> lease = given ? given : google.captureActionLease(true);
    if (!lease || !google.isActionCurrent(*lease) || !googleHasCalendarScope() || google.scopeVersion() <= 7)
        co_return CalendarAnswer {};
    const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
    if (!snapshot || !m_context.googleReader)
        co_return CalendarAnswer {};
    const quint64 startedAt = snapshot->revision;
    std::exception_ptr failure;
    try {
        const std::optional<Config::GoogleGrantSnapshot> fresh = co_await google.refreshedGrant(context, *snapshot);
        if (!fresh)
            co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
        QList<UpcomingMeeting> meetings = co_await m_context.googleReader(
            context, fresh->tokens.accessToken, m_context.prepHorizon.value(), prepMeetingLimit);
        // A grant that changed during the read (another account, a reconnection) gives nothing.
        if (!google.isActionCurrent(*lease) || !cacheHoldsGoogleGrantAt(fresh->revision))
            co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
        co_return CalendarAnswer { CalendarAnswerKind::meetings, std::move(meetings) };
    } catch (...) {
        failure = std::current_exception();
    }
    if (prepIsCancellation(failure))
        std::rethrow_exception(failure);
    if (google.isActionCurrent(*lease) && cacheHoldsGoogleGrantAt(startedAt) && !google.handleAuthError(failure))
        qCCritical(Log::general).noquote() << u"prep calendar skipped — %1"_s.arg(prepErrorText(failure));
    co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
}

QCoro::Task<EventPrep::CalendarAnswer> EventPrep::microsoftMeetings(TaskContext context, double horizon)
{
    if (!m_context.microsoftReader || !m_context.microsoftAccessToken)
        co_return CalendarAnswer {};
    const std::optional<QString> token = co_await m_context.microsoftAccessToken(context);
    if (!token)
        co_return CalendarAnswer {};
    try {
        co_return CalendarAnswer { CalendarAnswerKind::meetings,
            co_await m_context.microsoftReader(context, *token, horizon, prepMeetingLimit) };
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        qCCritical(Log::general).noquote()
            << u"Outlook calendar skipped — %1"_s.arg(prepErrorText(std::current_exception()));
    }
    co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
}

QCoro::Task<void> EventPrep::loadPrepMeetings(TaskContext context, std::optional<GoogleWorkspaceActionLease> lease)
{
    if (!Config::eventPrepEnabled(m_context.defaults)) {
        publish(m_context.prepMeetings, QList<UpcomingMeeting>());
        refreshPrepOffer();
        co_return;
    }
    // Loads overlap: the flag stays on until the last one ends, and only the newest publishes.
    const quint64 generation = ++m_loadGeneration;
    ++m_loadsInFlight;
    publish(m_context.prepLoading, true);
    struct InFlight
    {
        EventPrep &prep;
        ~InFlight()
        {
            if (--prep.m_loadsInFlight == 0)
                publish(prep.m_context.prepLoading, false);
        }
    } inFlight { *this };

    const CalendarAnswer google = co_await googleMeetings(context, lease);
    const CalendarAnswer microsoft = co_await microsoftMeetings(context, m_context.prepHorizon.value());
    if (generation != m_loadGeneration)
        co_return;
    const bool anyMeetings
        = google.kind == CalendarAnswerKind::meetings || microsoft.kind == CalendarAnswerKind::meetings;
    const bool anyUnreadable
        = google.kind == CalendarAnswerKind::unreadable || microsoft.kind == CalendarAnswerKind::unreadable;
    // A failed read with nothing from the other side keeps the list that was shown.
    if (!anyMeetings && anyUnreadable)
        co_return;
    m_calendarLoaded = true;
    publish(m_context.prepMeetings, MeetingCalendarMerge::merge(google.meetings, microsoft.meetings, prepMeetingLimit));
    refreshPrepOffer();
}

void EventPrep::startLoadPrepMeetings(std::optional<GoogleWorkspaceActionLease> lease)
{
    m_tasks.spawn(
        [this, lease](TaskContext context) -> QCoro::Task<void> { co_await loadPrepMeetings(context, lease); });
}

void EventPrep::extendPrepHorizonAndLoad()
{
    publish(m_context.prepHorizon, m_context.prepHorizon.value() + prepHorizonStep);
    startLoadPrepMeetings(m_context.google.captureActionLease(true));
}

void EventPrep::selectPrepEvent(const UpcomingMeeting &meeting)
{
    publish(m_context.preparingEvent, meeting);
}

void EventPrep::clearPreparingEvent()
{
    if (m_context.preparingEvent.value())
        publish(m_context.preparingEvent, std::nullopt);
}

// --- Sets and bindings ---

bool EventPrep::savePreparedContext(const UpcomingMeeting &meeting, bool autoApply)
{
    ContextSet set;
    set.id = QUuid::createUuid();
    set.name = meeting.title;
    set.files = filesToKeep(m_context.contextFiles.value());
    set.notes = m_context.contextNotes.value();
    set.googleOwnerAccountID = googleContextOwner(set.files);
    QList<ContextSet> sets = m_context.storedContextSets.value();
    sets.append(set);
    if (!Config::setContextSets(sets, m_context.defaults))
        return false;
    publish(m_context.storedContextSets, sets);

    const EventContextBinding binding { .id = QUuid::createUuid(),
        .eventID = meeting.id,
        .eventTitle = meeting.title,
        .start = meeting.start,
        .contextSetID = set.id,
        .autoApply = autoApply,
        .preparedAt = m_context.clock.now() };
    // Stored bindings that do not read are kept aside by the write, never written over.
    EventPrepStore::upsert(binding, bindingAccount(), m_context.defaults);
    reloadEventBindings();
    return true;
}

void EventPrep::applyContextSet(const QUuid &id)
{
    const QList<ContextSet> visible = contextSets();
    const auto set = std::find_if(visible.cbegin(), visible.cend(), [&](const ContextSet &s) { return s.id == id; });
    if (set == visible.cend())
        return;
    Qt::beginPropertyUpdateGroup();
    publish(m_context.contextFiles, filesToKeep(set->files));
    publish(m_context.contextNotes, set->notes);
    Qt::endPropertyUpdateGroup();
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    if (set->containsAccountDerivedSource() && ownerNamespace)
        m_context.appliedAccountContextSet
            = AppliedAccountContextSet { set->id, *ownerNamespace, set->containsGoogleWorkspaceSource() };
    else
        m_context.appliedAccountContextSet.reset();
}

void EventPrep::deleteContextSet(const QUuid &id)
{
    const QList<ContextSet> visible = contextSets();
    if (std::none_of(visible.cbegin(), visible.cend(), [&](const ContextSet &set) { return set.id == id; }))
        return;
    QList<ContextSet> sets = m_context.storedContextSets.value();
    sets.removeIf([&](const ContextSet &set) { return set.id == id; });
    if (!Config::setContextSets(sets, m_context.defaults))
        return;
    publish(m_context.storedContextSets, sets);
    for (const EventContextBinding &binding : m_context.eventBindings.value())
        if (binding.contextSetID == id)
            EventPrepStore::remove(binding.id, bindingAccount(), m_context.defaults);
    reloadEventBindings();
}

bool EventPrep::setBindingAutoApply(const EventContextBinding &binding, bool enabled)
{
    EventContextBinding changed = binding;
    changed.autoApply = enabled;
    EventPrepStore::upsert(changed, bindingAccount(), m_context.defaults);
    reloadEventBindings();
    return true;
}

bool EventPrep::deleteEventBinding(const EventContextBinding &binding)
{
    EventPrepStore::remove(binding.id, bindingAccount(), m_context.defaults);
    reloadEventBindings();
    return true;
}

void EventPrep::reloadEventBindings()
{
    const EventPrepStore::Loaded loaded = EventPrepStore::load(bindingAccount(), m_context.defaults);
    if (!loaded.readable)
        qCWarning(Log::general).noquote() << u"event=prep_bindings_unreadable"_s;
    m_bindingsReadable = loaded.readable;
    publish(m_context.eventBindings, loaded.bindings);
    refreshPrepOffer();
}

void EventPrep::refreshPrepOffer()
{
    if (!Config::eventPrepEnabled(m_context.defaults)) {
        publish(m_context.prepOffer, EventPrepMatcher::Offer {});
        return;
    }
    const QList<UpcomingMeeting> &prepared = m_context.prepMeetings.value();
    const QList<UpcomingMeeting> &meetings = prepared.isEmpty() ? m_context.upcomingMeetings.value() : prepared;
    EventPrepMatcher::Offer offer
        = EventPrepMatcher::offer(meetings, m_context.eventBindings.value(), m_context.clock.now());
    // An event is gone from the calendar only once a calendar has been read.
    const bool calendarRead = m_calendarLoaded || !m_context.upcomingMeetings.value().isEmpty();
    if (offer.kind == EventPrepMatcher::Offer::Kind::staleMissing && !calendarRead)
        offer = {};
    publish(m_context.prepOffer, offer);
}

void EventPrep::offerPreparedContextIfNeeded()
{
    refreshPrepOffer();
    const EventPrepMatcher::Offer offer = m_context.prepOffer.value();
    if (offer.kind != EventPrepMatcher::Offer::Kind::ready || !offer.binding || !offer.binding->autoApply)
        return;
    // Never by itself over context the user has.
    if (!m_context.contextNotes.value().trimmed().isEmpty() || !m_context.contextFiles.value().isEmpty())
        return;
    applyContextSet(offer.binding->contextSetID);
}

} // namespace velmora::appstate
