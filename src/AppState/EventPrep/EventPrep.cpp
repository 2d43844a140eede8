/*
 * Gathers upcoming meetings from Google and Outlook, saves the call's context as reusable sets,
 * binds such sets to meetings and works out which bound set to offer. A load asks Google, then
 * Outlook, merges the answers, publishes the list and refreshes the offer. Changes to bindings go
 * to EventPrepStore under the current account and are then read back by reloadEventBindings(),
 * which publishes them and refreshes the offer too. The lists, flags and call context live in
 * store properties that the context struct refers to, so a change here shows wherever those are
 * observed.
 */
#include "AppState/EventPrep/EventPrep.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Context/EventPrepStore.h"
#include "Context/LiveHistoryContextService.h"
#include "Context/RejectedContextSuggestions.h"
#include "Models/MeetingCalendarMerge.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

constexpr double prepHorizonStep = 1'209'600; // two weeks, in seconds
// Given to each calendar read and again to the merge, so two full answers of 100 bring 200
// meetings to a merge that has the same limit.
constexpr int prepMeetingLimit = 100;

// Needs a non-null exception, since rethrowing a null pointer is undefined. The Error handler
// stands first so that its user message is preferred to what().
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

// Presence and revision are compared under one lock, so both describe the same moment. A grant
// that was removed gives false even if the revision number still matches.
bool cacheHoldsGoogleGrantAt(quint64 revision)
{
    return Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
        return state.google.has_value() && state.googleRevision == revision;
    });
}

} // namespace

// The context holds references to settings, clock, grants and properties, so all of these must
// outlive this object and its tasks.
EventPrep::EventPrep(EventPrepContext context)
    : m_context(std::move(context))
{ }

EventPrep::~EventPrep()
{
    // Spawned loads capture this, so their scope is closed while the members they use still exist.
    m_tasks.close();
}

void EventPrep::closeTasks()
{
    m_tasks.close();
}

// The session is looked up on every call, so a change of account moves the next load or save of
// bindings to another list.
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
    return m_context.totalContextChars ? m_context.totalContextChars() : 0;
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

// --- Meetings ---

QCoro::Task<EventPrep::CalendarAnswer> EventPrep::googleMeetings(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> lease)
{
    GoogleWorkspace &google = m_context.google;
    // Returns the default answer, unavailable, which loadPrepMeetings() does not count as a failed
    // read: Outlook's answer alone then decides what is shown. A scope version of 7 is turned
    // away, 8 passes.
    if (!lease || !google.isActionCurrent(*lease) || !googleHasCalendarScope() || google.scopeVersion() <= 7)
        co_return CalendarAnswer {};
    const std::optional<Config::GoogleGrantSnapshot> snapshot = google.activeGrantSnapshot();
    if (!snapshot || !m_context.googleReader)
        co_return CalendarAnswer {};
    const quint64 startedAt = snapshot->revision;
    std::exception_ptr failure;
    try {
        // The check after the read uses the revision of this fresh grant, not startedAt, because
        // the read is made with the fresh token.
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
    // Cancellation leaves as an exception, so it is neither logged nor mistaken for a calendar
    // that could not be read.
    if (prepIsCancellation(failure))
        std::rethrow_exception(failure);
    // The order of the tests matters: handleAuthError() runs only while the lease and the starting
    // revision still hold, so a failure under an old grant is not reported against the one that
    // replaced it. When it returns true, the log line is left out.
    if (google.isActionCurrent(*lease) && cacheHoldsGoogleGrantAt(startedAt) && !google.handleAuthError(failure))
        qCCritical(Log::general).noquote() << u"prep calendar skipped — %1"_s.arg(prepErrorText(failure));
    co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
}

QCoro::Task<EventPrep::CalendarAnswer> EventPrep::microsoftMeetings(TaskContext context, double horizon)
{
    // The grant area drops meetings read under a grant that ended or changed during the read.
    const MicrosoftGrant::CalendarAnswer answer = co_await m_context.microsoft.upcomingMeetings(
        context, horizon, prepMeetingLimit, MicrosoftGrant::Failures::shown);
    switch (answer.kind) {
    case MicrosoftGrant::CalendarAnswerKind::meetings:
        co_return CalendarAnswer { CalendarAnswerKind::meetings, answer.meetings };
    case MicrosoftGrant::CalendarAnswerKind::unreadable:
        co_return CalendarAnswer { CalendarAnswerKind::unreadable, {} };
    case MicrosoftGrant::CalendarAnswerKind::unavailable:
        break;
    }
    co_return CalendarAnswer {};
}

QCoro::Task<void> EventPrep::loadPrepMeetings(TaskContext context, std::optional<GoogleWorkspaceActionLease> lease)
{
    // Tested before the counters move, so a call with the feature off neither raises the loading
    // flag nor takes a generation number.
    if (!Config::eventPrepEnabled(m_context.defaults)) {
        publish(m_context.prepMeetings, QList<UpcomingMeeting>());
        refreshPrepOffer();
        co_return;
    }
    // Loads overlap: the flag stays on until the last one ends, and only the newest publishes.
    const quint64 generation = ++m_loadGeneration;
    // For example, two overlapping loads take generations 1 and 2 and bring this count to 2. The
    // first ends without publishing, since 1 is no longer the newest, and leaves the count at 1;
    // the second publishes, and its end brings the count to 0 and clears the flag.
    ++m_loadsInFlight;
    publish(m_context.prepLoading, true);
    // The destructor does the counting down, so every early co_return and every exception releases
    // this load's share of the flag.
    struct InFlight
    {
        EventPrep &prep;
        ~InFlight()
        {
            if (--prep.m_loadsInFlight == 0)
                publish(prep.m_context.prepLoading, false);
        }
    } inFlight { *this };

    // Without a lease given, one is taken now (which says so when Google is not connected).
    if (!lease)
        lease = m_context.google.captureActionLease(true);
    CalendarAnswer google = co_await googleMeetings(context, lease);
    const CalendarAnswer microsoft = co_await microsoftMeetings(context, m_context.prepHorizon.value());
    if (generation != m_loadGeneration)
        co_return;
    // Google meetings are this account's only while the lease still holds after the Outlook read.
    if (google.kind == CalendarAnswerKind::meetings && !(lease && m_context.google.isActionCurrent(*lease)))
        google = CalendarAnswer { CalendarAnswerKind::unreadable, {} };
    // This kind means a calendar was read, even if it held no meetings. Google unreadable with
    // three Outlook meetings publishes those three; Google unreadable with Outlook unavailable
    // keeps the old list; both unavailable publishes an empty one.
    const bool anyMeetings
        = google.kind == CalendarAnswerKind::meetings || microsoft.kind == CalendarAnswerKind::meetings;
    const bool anyUnreadable
        = google.kind == CalendarAnswerKind::unreadable || microsoft.kind == CalendarAnswerKind::unreadable;
    // A failed read with nothing from the other side keeps the list that was shown.
    if (!anyMeetings && anyUnreadable)
        co_return;
    // Set before refreshPrepOffer() runs below, because that reads it to decide whether a missing
    // event may be reported.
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
    // The horizon only grows here: 1,209,600 seconds becomes 2,419,200, four weeks. It is
    // published before the load starts, as the load reads it from the property.
    publish(m_context.prepHorizon, m_context.prepHorizon.value() + prepHorizonStep);
    startLoadPrepMeetings(m_context.google.captureActionLease(true));
}

QList<ContextSuggestionEngine::Suggestion> EventPrep::suggestionsForPrepEvent(
    const UpcomingMeeting &meeting, const std::optional<QList<SavedSessionSummary>> &sessions) const
{
    QList<SavedSessionSummary> calls
        = m_context.visibleSavedCalls ? m_context.visibleSavedCalls(sessions) : QList<SavedSessionSummary>();
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    // Works on a local list, so the saved calls themselves keep all their files. Files outside the
    // current namespace are dropped before they can lead to a suggestion.
    for (SavedSessionSummary &call : calls)
        if (call.session.contextFiles)
            call.session.contextFiles
                = ImportedContextFile::filteringForAccount(*call.session.contextFiles, ownerNamespace);
    const QStringList dismissed
        = RejectedContextSuggestions::rejected(m_context.accountScope.historyOwnerID(), m_context.defaults);
    return ContextSuggestionEngine::suggest(
        meeting.title, calls, contextSets(), {}, QSet<QString>(dismissed.cbegin(), dismissed.cend()));
}

void EventPrep::selectPrepEvent(
    const UpcomingMeeting &meeting, const std::optional<QList<SavedSessionSummary>> &sessions)
{
    // Remembered so that reloadEventBindings() can tell when the account has changed and clear
    // these suggestions.
    m_suggestionsOwner
        = std::pair { m_context.accountScope.historyOwnerID(), m_context.accountScope.contextOwnerNamespace() };
    const QList<ContextSuggestionEngine::Suggestion> suggestions = suggestionsForPrepEvent(meeting, sessions);
    // Grouped so that observers do not see the new meeting beside the suggestions of the previous
    // one.
    Qt::beginPropertyUpdateGroup();
    publish(m_context.preparingEvent, meeting);
    publish(m_prepSuggestions, suggestions);
    Qt::endPropertyUpdateGroup();
    if (m_context.showSuggestions)
        m_context.showSuggestions(suggestions);
}

void EventPrep::clearPreparingEvent()
{
    Qt::beginPropertyUpdateGroup();
    if (m_context.preparingEvent.value())
        publish(m_context.preparingEvent, std::nullopt);
    if (!m_prepSuggestions.value().isEmpty())
        publish(m_prepSuggestions, QList<ContextSuggestionEngine::Suggestion>());
    Qt::endPropertyUpdateGroup();
    m_suggestionsOwner.reset();
}

// --- Sets and bindings ---

bool EventPrep::storeContextSets(const QList<ContextSet> &sets)
{
    // An unchanged list counts as saved and costs no write.
    if (sets == m_context.storedContextSets.value())
        return true;
    // Written first: a list the settings do not hold is never shown as saved.
    if (!Config::setContextSets(sets, m_context.defaults))
        return false;
    publish(m_context.storedContextSets, sets);
    return true;
}

ContextSet EventPrep::currentContextAsSet(const QString &name) const
{
    ContextSet set;
    set.id = QUuid::createUuid();
    set.name = name;
    set.files = filesToKeep(m_context.contextFiles.value());
    set.notes = m_context.contextNotes.value();
    // Worked out from the files kept above, so a file that was filtered out has no say in the
    // owner.
    set.googleOwnerAccountID = GoogleWorkspace::contextOwner(set.files);
    return set;
}

qsizetype EventPrep::savableContextSourceCount() const
{
    return filesToKeep(m_context.contextFiles.value()).size() + (text::isBlank(m_context.contextNotes.value()) ? 0 : 1);
}

qsizetype EventPrep::replaceableContextSourceCount() const
{
    // Counts the unfiltered files, because applying a set replaces the whole list. With three
    // files, one of them dropped by filesToKeep(), and some notes, this gives 4 while
    // savableContextSourceCount() gives 3.
    return m_context.contextFiles.value().size() + (text::isBlank(m_context.contextNotes.value()) ? 0 : 1);
}

bool EventPrep::saveContextSet(const QString &name)
{
    const QString trimmed = text::trimmed(name);
    // A blank name is not a failure: false is kept for a write that did not succeed.
    if (trimmed.isEmpty())
        return true;
    // Starts from the stored list rather than contextSets(), so sets hidden from this account
    // survive the write.
    QList<ContextSet> sets = m_context.storedContextSets.value();
    sets.append(currentContextAsSet(trimmed));
    return storeContextSets(sets);
}

void EventPrep::deleteContextSet(const QUuid &id)
{
    const QList<ContextSet> visible = contextSets();
    // A set the account may not see is left alone, even when its id is in the stored list.
    if (std::none_of(visible.cbegin(), visible.cend(), [&](const ContextSet &set) { return set.id == id; }))
        return;
    QList<ContextSet> sets = m_context.storedContextSets.value();
    sets.removeIf([&](const ContextSet &set) { return set.id == id; });
    // Bindings are touched only once the set is gone from the settings, so a failed write leaves
    // both as they were.
    if (!storeContextSets(sets))
        return;
    // From the stored list of the binding account, not the list in memory: nothing of another
    // account's preparations is written here, and an unreadable list is left where it is.
    const QString account = bindingAccount();
    const EventPrepStore::Loaded stored = EventPrepStore::load(account, m_context.defaults);
    QList<EventContextBinding> kept = stored.bindings;
    kept.removeIf([&](const EventContextBinding &binding) { return binding.contextSetID == id; });
    if (stored.readable && kept.size() != stored.bindings.size())
        EventPrepStore::save(kept, account, m_context.defaults);
    reloadEventBindings();
}

bool EventPrep::savePreparedContext(const UpcomingMeeting &meeting, bool autoApply)
{
    // Named after the meeting as it is titled, untrimmed.
    const ContextSet set = currentContextAsSet(meeting.title);
    QList<ContextSet> sets = m_context.storedContextSets.value();
    sets.append(set);
    // The set is written before its binding, so a failed write cannot leave a binding that points
    // to a set never saved.
    if (!storeContextSets(sets))
        return false;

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
    // Filtered again for the account signed in now, which may differ from the one the set was
    // saved under. Both fields are replaced, so a set without notes clears the call's notes.
    publish(m_context.contextFiles, filesToKeep(set->files));
    publish(m_context.contextNotes, set->notes);
    Qt::endPropertyUpdateGroup();
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    // The record is kept only for a set with account-derived sources and a known namespace.
    // Otherwise it is reset, so that it does not go on naming a set applied earlier.
    if (set->containsAccountDerivedSource() && ownerNamespace)
        m_context.appliedAccountContextSet
            = AppliedAccountContextSet { set->id, *ownerNamespace, set->containsGoogleWorkspaceSource() };
    else
        m_context.appliedAccountContextSet.reset();
}

bool EventPrep::setBindingAutoApply(const EventContextBinding &binding, bool enabled)
{
    // The copy keeps its id, so the upsert replaces the stored binding instead of adding a second
    // one.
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

// Runs after each change to the bindings made here as well, so the published list comes from the
// settings and is not patched in memory.
void EventPrep::reloadEventBindings()
{
    // Called at every account change: suggestions drawn from another account's calls and sets go.
    if (m_suggestionsOwner
        && *m_suggestionsOwner
            != std::pair { m_context.accountScope.historyOwnerID(), m_context.accountScope.contextOwnerNamespace() })
        clearPreparingEvent();
    const EventPrepStore::Loaded loaded = EventPrepStore::load(bindingAccount(), m_context.defaults);
    if (!loaded.readable)
        qCWarning(Log::general).noquote() << u"event=prep_bindings_unreadable"_s;
    m_bindingsReadable = loaded.readable;
    publish(m_context.eventBindings, loaded.bindings);
    // Comes last, since the offer is worked out from the bindings just published.
    refreshPrepOffer();
}

void EventPrep::refreshPrepOffer()
{
    if (!Config::eventPrepEnabled(m_context.defaults)) {
        publish(m_context.prepOffer, EventPrepMatcher::Offer {});
        return;
    }
    const QList<UpcomingMeeting> &prepared = m_context.prepMeetings.value();
    // The two lists are not joined: the upcoming meetings serve only while the preparation list is
    // empty.
    const QList<UpcomingMeeting> &meetings = prepared.isEmpty() ? m_context.upcomingMeetings.value() : prepared;
    EventPrepMatcher::Offer offer
        = EventPrepMatcher::offer(meetings, m_context.eventBindings.value(), m_context.clock.now());
    // An event is gone from the calendar only once a calendar has been read.
    const bool calendarRead = m_calendarLoaded || !m_context.upcomingMeetings.value().isEmpty();
    // With both lists empty before a first load, a bound meeting would look missing merely because
    // nothing was read yet, so that offer is replaced by an empty one.
    if (offer.kind == EventPrepMatcher::Offer::Kind::staleMissing && !calendarRead)
        offer = {};
    publish(m_context.prepOffer, offer);
}

void EventPrep::offerPreparedContextIfNeeded()
{
    // The offer depends on the clock, so one worked out earlier may no longer fit at the recording
    // start.
    refreshPrepOffer();
    const EventPrepMatcher::Offer offer = m_context.prepOffer.value();
    if (offer.kind != EventPrepMatcher::Offer::Kind::ready || !offer.binding || !offer.binding->autoApply)
        return;
    // Never by itself over context the user has.
    if (replaceableContextSourceCount() != 0)
        return;
    // Looks the set up among the visible ones, so a binding whose set is gone or hidden changes
    // nothing.
    applyContextSet(offer.binding->contextSetID);
}

} // namespace velmora::appstate
