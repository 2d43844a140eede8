// Writing the assistant's answer out to a connected app: a new Google Doc or a new Notion page
// (a Google Sheet from one of its tables is the Google workspace area's). Each result is shown
// only while the account, grant or connector it was made under is still the current one; what
// the outside service already created stays there either way.

#include "AppState.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/ConfigCredentials.h"
#include "Export/AssistantAnswerTitle.h"
#include "Export/AssistantDocHTML.h"
#include "Integrations/GoogleDocsWriter.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/NotionExport.h"
#include "Platform/Async/Clock.h"
#include "Platform/SharedURLSession.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString connectNotion = u"Connect Notion in Settings to create a page."_s;

// The result points into the manager's own server list, or is null if the Notion entry is absent
// or not connected. Copy the descriptor before any suspension, as the list may change meanwhile.
const MCPServerDescriptor *connectedNotionServer(const MCPConnectionManager &manager)
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    for (const MCPServerDescriptor &server : manager.servers)
        if (server.id == id && manager.isConnected(server.id))
            return &server;
    return nullptr;
}

QString describe(const std::exception_ptr &error)
{
    return userErrorDescription(error, u"Unknown error."_s);
}

} // namespace

// Strict parsing rejects malformed text instead of repairing it. The scheme is compared in lower
// case, so "HTTPS" passes, while a URL without a host gives nullopt.
std::optional<QUrl> AppState::safeExternalWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Only web pages over https open in the browser: no plain http, no other scheme.
    if (!url.isValid() || url.scheme().toLower() != u"https"_s || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// Finds a page link inside free text. Splitting at white space, quotes and parentheses frees a
// link written in Markdown: "[Page](link)" yields "[Page]" and the bare link. The first candidate
// decides; if it fails strict parsing, the search ends with nullopt and later pieces are not
// tried.
std::optional<QUrl> AppState::firstNotionURL(const QString &text)
{
    static const QRegularExpression separators(u"[ \\t\\r\\n\"()]+"_s);
    for (const QString &piece : text.split(separators, Qt::SkipEmptyParts)) {
        if (!piece.startsWith(u"https://"_s) || !(piece.contains(u"notion.so"_s) || piece.contains(u"notion.site"_s)))
            continue;
        const QUrl url(piece, QUrl::StrictMode);
        if (!url.isValid())
            return std::nullopt;
        return url;
    }
    return std::nullopt;
}

// Does nothing, and reports nothing, if the link is rejected or no opener was supplied.
void AppState::openExportedDocument(const QString &link)
{
    if (const std::optional<QUrl> url = safeExternalWebURL(link); url && m_dependencies.externalURLOpener)
        m_dependencies.externalURLOpener(*url);
}

// Fills the hooks through which a document export asks what is possible and starts the work. They
// capture this object by plain pointer, so they must not be called after it is gone.
void AppState::installWorkspaceExportRoutes()
{
    documentExportRoutes.googleHasDocsScope = [this] { return m_googleWorkspace->hasDocsScope(); };
    documentExportRoutes.canExportToNotion = [this] { return mcp && mcp->canExportToNotion(); };
    documentExportRoutes.toGoogleDocs = [this](TaskContext context, appstate::GoogleWorkspaceActionLease lease) {
        return exportAssistantAnswerToGoogleDocs(std::move(context), lease);
    };
    documentExportRoutes.toNotion = [this](TaskContext context, MCPConnectionLease lease) {
        return exportAssistantAnswerToNotion(std::move(context), std::move(lease));
    };
}

// The lease is captured right away, before the task is spawned, so an account change between the
// command and the start of the task can be noticed. Without a lease no task starts.
void AppState::startGoogleDocsExport()
{
    const std::optional<appstate::GoogleWorkspaceActionLease> lease = m_googleWorkspace->captureActionLease(true);
    if (!lease)
        return;
    // The task may begin after this object is destroyed; the QPointer is then null and the task
    // ends without work.
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, lease](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->runDocumentExport(context, appstate::DocumentExport::googleDoc, std::nullopt, lease);
    });
}

// Works like startGoogleDocsExport, except that a failed capture leaves a message in lastError.
void AppState::startNotionExport()
{
    const std::optional<MCPConnectionLease> lease = captureNotionExportLease();
    if (!lease)
        return;
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, lease](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->runDocumentExport(context, appstate::DocumentExport::notionPage, lease, std::nullopt);
    });
}

// Prefers the live answer and otherwise takes the newest archivable exchange, walking the history
// from its end. That exchange settles the result: if it has no tables the list is empty, and older
// answers are not searched.
QList<GoogleFileExportTable> AppState::answerTables() const
{
    if (!canExportAssistantAnswer())
        return {};
    if (const std::optional<QString> live = liveExportableAnswer())
        return GoogleFileExport::tables(*live);
    const QList<AIExchange> &history = aiHistory.value();
    for (auto it = history.crbegin(); it != history.crend(); ++it)
        if (it->isArchivable())
            return GoogleFileExport::tables(it->answer);
    return {};
}

QList<GoogleFileExportProposal> AppState::answerSpreadsheetProposals() const
{
    // Needs both the Sheets scope and a scope version of at least 8; version 7 gives no proposals
    // even with the scope present.
    if (!canExportAssistantAnswer() || !m_googleWorkspace->hasSheetsScope() || m_googleWorkspace->scopeVersion() < 8)
        return {};
    return GoogleFileExport::proposals(m_liveAnswer->answer().value().text,
        AssistantAnswerTitle::forDialog(meetingTitle.value(), m_recording->sessionDate().value()));
}

// Checks the lease and scopes, fetches a fresh grant, builds the HTML and creates the document.
// The state may change at each await, so the checks are repeated after it. Problems the user can
// solve go to lastError, while a missing or outdated lease ends the export silently.
QCoro::Task<void> AppState::exportAssistantAnswerToGoogleDocs(
    TaskContext context, std::optional<appstate::GoogleWorkspaceActionLease> requiredGoogleLease)
{
    appstate::GoogleWorkspace &google = *m_googleWorkspace;
    // A lease passed in is used as it is, so the export stays tied to the moment of the command;
    // otherwise one is captured now.
    const std::optional<appstate::GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : google.captureActionLease(true);
    if (!lease || !lease->requiresGrant || !google.isActionCurrent(*lease))
        co_return;
    if (!google.connected().value()) {
        lastError = u"Connect Google in Settings to create a Doc."_s;
        co_return;
    }
    if (google.scopeVersion() <= 7 || !google.hasDocsScope()) {
        lastError = u"Reconnect Google (Settings) with Docs enabled to create a Doc."_s;
        co_return;
    }
    QPointer<AppState> self(this);
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.freshGrant(context, lease);
    // Test self first: the google reference belongs to this object and must not be touched once
    // the object is gone.
    if (!self || !grant)
        co_return;

    std::exception_ptr failure;
    try {
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(storeClockRef().now());
        if (!google.exportGrantHolds(*lease, grant->revision))
            co_return;
        const QString html = AssistantDocHTML::build(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        const GoogleDocsWriter::CreatedDoc created = co_await GoogleDocsWriter::create(
            context, document.title, html, grant->tokens.accessToken, sharedURLSession(), google.endpoints());
        // The document already exists at this point; the check decides only whether its link is
        // opened.
        if (self && google.exportGrantHolds(*lease, grant->revision))
            openExportedDocument(created.url);
        co_return;
    } catch (const CancellationError &) {
        // Cancellation must travel on to the caller, or the handler below would show it as a
        // failed export.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure under a replaced grant is dropped, so the message never concerns an account that
    // is no longer current.
    if (self && google.exportGrantHolds(*lease, grant->revision))
        lastError = u"Google Docs export failed: "_s + describe(failure);
}

// Returns the lease or sets lastError, never both. The two messages differ: no connected server
// asks the user to connect Notion, while a failed capture says that the connection changed.
std::optional<MCPConnectionLease> AppState::captureNotionExportLease()
{
    MCPConnectionManager *const manager = mcp.data();
    const MCPServerDescriptor *const server
        = manager && manager->canExportToNotion() ? connectedNotionServer(*manager) : nullptr;
    if (!server) {
        lastError = connectNotion;
        return std::nullopt;
    }
    try {
        return manager->captureConnectionLease(*server, false);
    } catch (const Error &) {
        lastError = MCPConnectionError(
            MCPConnectionError::Code::reviewedConnectionChanged, QString::fromUtf16(NotionExport::serverName))
                        .userMessage();
        return std::nullopt;
    }
}

// Follows the same pattern as the Google export, with a connection lease in place of a grant. The
// manager can disappear on its own, so it is held through a QPointer and tested along with the
// lease.
QCoro::Task<void> AppState::exportAssistantAnswerToNotion(
    TaskContext context, MCPConnectionLease requiredConnectionLease)
{
    const QPointer<MCPConnectionManager> manager = mcp;
    const MCPServerDescriptor *const found = manager ? connectedNotionServer(*manager) : nullptr;
    if (!found) {
        lastError = connectNotion;
        co_return;
    }
    // Copied because the pointer leads into the manager's list, which may change while the page is
    // being created.
    const MCPServerDescriptor server = *found;
    // The reference to the parameter stays valid across awaits, as a coroutine keeps its
    // parameters in its own frame.
    const auto leaseCurrent = [manager, &requiredConnectionLease] {
        return manager && manager->isCurrent(requiredConnectionLease, true, false);
    };
    QPointer<AppState> self(this);
    std::exception_ptr failure;
    try {
        // The throw lands in the general handler below. A lease for another server that is still
        // current is reported there; an outdated lease fails the last check and ends without a
        // message.
        if (requiredConnectionLease.serverID != server.id || !leaseCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(storeClockRef().now());
        const QString page = NotionExport::markdown(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        const QString reply
            = co_await manager->createNotionPage(context, document.title, page, requiredConnectionLease);
        if (!self || !leaseCurrent())
            co_return;
        // A reply without a usable link still counts as success: nothing opens and no error is
        // set.
        if (const std::optional<QUrl> link = firstNotionURL(reply))
            openExportedDocument(link->toString());
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && leaseCurrent())
        lastError = u"Notion export failed: "_s + describe(failure);
}

} // namespace velmora
