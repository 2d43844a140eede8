// One grounding read of the user's Google Workspace: the call's calendar event, the documents
// the call links to and, where Drive search can run, a full-text search. Nothing here throws:
// each failure is a read state, and a read whose workspace or grant moved while it waited gives
// nothing at all.

#include "Grounding.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StoreRules/WorkflowTraceRules.h"
#include "Config/CredentialMemoryCache.h"
#include "Integrations/CalendarService.h"
#include "Integrations/GoogleEndpoints.h"
#include "Integrations/GoogleWorkspaceSearchService.h"
#include "Platform/Async/Clock.h"
#include "Platform/SharedURLSession.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Both limits count per service, not per read: with docs and sheets enabled, a search can bring
// back up to 3 documents for each, and these are merged into one snippet per service.
constexpr int googleLinkedDocumentsPerService = 3;
constexpr int googleSearchResultsPerService = 3;

// Only the first character is raised, so a raw value spelled "docs" would show as "Docs"; an empty
// raw value stays empty.
QString googleServiceTitle(GoogleService service)
{
    const QString raw = service.rawValue();
    return raw.left(1).toUpper() + raw.mid(1);
}

GroundingSnippet googleSnippet(
    GoogleService service, const QString &toolName, const QString &text, const QDateTime &now)
{
    GroundingSnippet snippet;
    snippet.id = QUuid::createUuid();
    // This id has the same "google:" form as the rows from googleReads and the app ids the
    // grounding pass selects by. The pass matches these strings exactly, so the three must change
    // together.
    snippet.sourceID = u"google:"_s + service.rawValue();
    snippet.serverName = u"Google "_s + googleServiceTitle(service);
    snippet.toolName = toolName;
    snippet.text = text;
    snippet.retrievedAt = now;
    return snippet;
}

} // namespace

QList<MicrosoftService> Grounding::grantedMicrosoftServices() const
{
    // A stored scope version that is missing counts as 0 and so as no grant. Stored names that are
    // not requestable are ignored, and the result follows the order of requestable(), not the
    // stored order.
    const UserDefaults &defaults = m_context.defaults;
    if (!m_context.contextState.microsoftConnected.value()
        || defaults.integer(u"microsoft.scopeVersion"_s).value_or(0) < 1)
        return {};
    const QStringList granted = defaults.stringList(u"microsoft.grantedServices"_s).value_or(QStringList());
    QList<MicrosoftService> services;
    for (const MicrosoftService service : MicrosoftService::requestable())
        if (granted.contains(service.rawValue()))
            services.append(service);
    return services;
}

QList<GroundingSourceRead> googleReads(const QSet<GoogleService> &services, GroundingReadState state)
{
    // QSet has no dependable iteration order, so the rows are sorted by raw value to come out the
    // same on each run.
    QList<GoogleService> ordered(services.cbegin(), services.cend());
    std::sort(
        ordered.begin(), ordered.end(), [](GoogleService a, GoogleService b) { return a.rawValue() < b.rawValue(); });
    QList<GroundingSourceRead> reads;
    for (const GoogleService service : ordered)
        reads.append({ u"google:"_s + service.rawValue(), u"Google "_s + googleServiceTitle(service), state });
    return reads;
}

// Reads in a fixed order: calendar, linked documents, then search. Each asked service gets a row
// even when it cannot be read, while an empty round means the lease or grant did not hold. After
// each wait the state is tested again before results are kept. Cancellation is passed on to the
// caller.
QCoro::Task<GroundingRound> Grounding::googleGroundingSnippets(TaskContext context, QSet<GoogleService> services,
    QString query, qsizetype cap, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    const Alive self = alive();
    GoogleWorkspace &google = m_context.googleWorkspace;
    // A caller that has already waited should hand in the lease it took beforehand; without one
    // the lease is captured here and cannot show a workspace change made earlier.
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : google.captureActionLease(true);
    if (!lease || !lease->requiresGrant || !google.isActionCurrent(*lease))
        co_return GroundingRound();
    // A mute is answered before a grant is asked for, and it covers all asked services, including
    // those that are not signed in.
    if (m_context.assistant.mutedAppIDs.value().contains(u"google"_s))
        co_return GroundingRound { {}, googleReads(services, GroundingReadState::muted) };

    QSet<GoogleService> enabled;
    for (const GoogleService service : google.groundingServices())
        if (services.contains(service))
            enabled.insert(service);
    // With calendar, docs and drive asked for but only calendar and docs among the grounding
    // services, drive gets a signed-out row here and the other two get theirs further down.
    GroundingRound round { {}, googleReads(services - enabled, GroundingReadState::signedOut) };
    if (enabled.isEmpty())
        co_return round;

    const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.freshGrant(context, *lease);
    // Once the owner is gone, m_context and the google reference must not be touched, so this test
    // comes before any other use of them.
    if (!self)
        co_return GroundingRound();
    if (!grant) {
        round.reads.append(googleReads(enabled, GroundingReadState::signedOut));
        co_return round;
    }
    // The revision and token are copied from one snapshot, so the later checks refer to the very
    // grant whose token is being sent.
    const quint64 grantRevision = grant->revision;
    const QString accessToken = grant->tokens.accessToken;
    // The workspace lease holds and the cache still holds the very grant this read was given.
    const auto current = [&] {
        // The order matters: self is tested first because google refers into the owner's context.
        return self && google.isActionCurrent(*lease)
            && Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
                   // Presence alone is not enough: a grant replaced during a wait leaves the cache
                   // filled but under another revision, and the results read with the old token
                   // are then dropped.
                   return state.google.has_value() && state.googleRevision == grantRevision;
               });
    };

    if (enabled.contains(GoogleService::calendar)) {
        std::optional<CalendarAgenda> agenda;
        try {
            const QSet<QString> dismissed = m_context.contextState.dismissedMeetingIDs.value();
            agenda = m_context.googleAgendaReader
                ? co_await m_context.googleAgendaReader(context, accessToken, dismissed)
                : co_await CalendarService::currentAgenda(context, accessToken, dismissed, sharedURLSession(),
                    CalendarService::defaultBase(), m_context.clock.now());
        } catch (const CancellationError &) {
            // Cancellation has to be rethrown ahead of the catch-all, which would otherwise record
            // a stopped request as an unavailable calendar and carry on reading.
            throw;
        } catch (...) {
            agenda.reset();
        }
        round.reads.append(googleReads(
            { GoogleService::calendar }, agenda ? GroundingReadState::read : GroundingReadState::unavailable));
        if (!current())
            co_return GroundingRound();
        if (agenda)
            round.snippets.append(googleSnippet(GoogleService::calendar, u"events.list"_s,
                text::prefixCharacters(agenda->summary, cap), m_context.clock.now()));
    }

    const QList<GoogleLinkedDocuments::Reference> references
        = GoogleLinkedDocuments::references(linkedDocumentTexts(query));
    // Remembers which services were read through links; this decides between read and not read
    // below when no search can run.
    QSet<GoogleService> readThroughLinks;
    if (!references.isEmpty()) {
        // The reader and token are copied into the lambda, so a document read in progress does not
        // reach back through this object for them.
        const auto reader = m_context.googleDocumentReader;
        const GoogleLinkedDocuments::Round rendered = co_await GoogleLinkedDocuments::render(context, references,
            enabled, googleLinkedDocumentsPerService, int(cap),
            [reader, accessToken](
                TaskContext readContext, GoogleLinkedDocuments::Reference reference) -> QCoro::Task<FetchedDocument> {
                if (!reader)
                    throw Error(u"No Google document reader."_s);
                co_return co_await reader(readContext, reference, accessToken);
            });
        if (!current())
            co_return GroundingRound();
        // Published only when the query holds links. The grounding pass clears this value before
        // calling, so without links it stays empty rather than showing an earlier request's
        // documents.
        publish(m_linkedDocumentGaps, GoogleLinkedDocuments::Disclosure::unread(rendered.reads));
        for (const GoogleLinkedDocuments::Rendered &service : rendered.rendered)
            readThroughLinks.insert(service.service);
        for (const GoogleLinkedDocuments::Rendered &service : rendered.rendered)
            round.snippets.append(
                googleSnippet(service.service, service.toolName, service.text, m_context.clock.now()));
    }

    // Calendar is left out since its row was added above. With calendar, docs and sheets enabled,
    // no search available and only docs read through a link, docs is marked read and sheets not
    // read.
    const QSet<GoogleService> searchable
        = enabled & QSet<GoogleService> { GoogleService::docs, GoogleService::sheets, GoogleService::drive };
    if (!GoogleWorkspaceSearchService::isAvailable()) {
        // No search ran: only a service whose linked documents were read counts as read.
        round.reads.append(googleReads(searchable & readThroughLinks, GroundingReadState::read));
        round.reads.append(googleReads(searchable - readThroughLinks, GroundingReadState::notRead));
    } else {
        GoogleWorkspaceSearchService::Session session;
        session.network = &sharedURLSession();
        session.base = google.endpoints().driveAPI;
        session.readDocument = m_context.googleDocumentReader;
        session.importFile = m_context.downloadedFileImporter;
        // Each service is searched on its own, so a failure marks just that service unavailable
        // and the loop goes on to the next.
        for (const GoogleService service : { GoogleService::docs, GoogleService::sheets, GoogleService::drive }) {
            if (!enabled.contains(service))
                continue;
            // Tested before each search so that the token is not sent after the grant has moved;
            // it also covers the turn after a failed search, which skips the check further down.
            if (!current())
                co_return GroundingRound();
            QList<FetchedDocument> documents;
            try {
                documents = co_await GoogleWorkspaceSearchService::search(
                    context, query, { service }, accessToken, googleSearchResultsPerService, session);
            } catch (const CancellationError &) {
                throw;
            } catch (...) {
                round.reads.append(googleReads({ service }, GroundingReadState::unavailable));
                continue;
            }
            round.reads.append(googleReads({ service }, GroundingReadState::read));
            if (!current())
                co_return GroundingRound();
            // A search without hits still counts as read; it just adds no snippet.
            if (documents.isEmpty())
                continue;
            QStringList hits;
            for (const FetchedDocument &document : documents)
                hits.append(u"## "_s + document.title + u"\n"_s + document.text);
            // The cap applies to the joined text, not to each document. With a cap of 4000 and
            // three documents of 3000 characters, the first fits whole, the second is cut and the
            // third is lost.
            round.snippets.append(googleSnippet(
                service, u"files.list"_s, text::prefixCharacters(hits.join(u"\n\n"_s), cap), m_context.clock.now()));
        }
    }
    // Covers the paths that reach the end without a check of their own, such as a last search that
    // failed.
    if (!current())
        co_return GroundingRound();
    co_return round;
}

} // namespace velmora::appstate
