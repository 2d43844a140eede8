// Writing the assistant's answer out to a connected app: a new Google Doc or a new Notion page,
// and the answer's tables a Google Sheet can be made from. Each result is shown only while the
// account, grant or connector it was made under is still the current one; what the outside
// service already created stays there either way.

#include "AnswerExport.h"

#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/ConfigCredentials.h"
#include "Export/AssistantDocHTML.h"
#include "Integrations/GoogleDocsWriter.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/NotionExport.h"
#include "Platform/Async/Clock.h"
#include "Platform/SharedURLSession.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Sends the assistant's answer to Google Docs or Notion and lists its tables for spreadsheets.
// Both writers are coroutines on the same path: check the lease, prepare the document, hand it to
// the outside service, then check the lease again before a page is opened or an error shown. The
// second check is needed because the grant or the connector can change while the service is
// awaited. Errors thrown while preparing or writing end in a toast, and cancellation passes
// through to the caller.
const QString connectNotion = u"Connect Notion in Settings to create a page."_s;

// Both conditions must hold for the same entry, so a listed but disconnected server counts as
// none. The result is a copy, which callers may keep across a suspension without depending on the
// manager's list.
std::optional<MCPServerDescriptor> connectedNotionServer(const MCPConnectionManager &manager)
{
    const QString id = QString::fromUtf16(NotionExport::serverID);
    for (const MCPServerDescriptor &server : manager.servers())
        if (server.id == id && manager.isConnected(server.id))
            return server;
    return std::nullopt;
}

QString describe(const std::exception_ptr &error)
{
    return userErrorDescription(error, u"Unknown error."_s);
}

} // namespace

void AnswerExport::openCreatedGoogleFile(const QString &link)
{
    // An empty openURL would throw when called, so it is tested along with the link. A refused
    // link is dropped without a message.
    if (const std::optional<QUrl> url = safeExternalWebURL(link); url && m_context.openURL)
        m_context.openURL(*url);
}

// MARK: Tables

QList<GoogleFileExportTable> AnswerExport::answerTables() const
{
    if (!canExportAssistantAnswer())
        return {};
    // A live answer takes precedence even when it has no tables: the archived exchanges are then
    // not searched.
    if (const std::optional<QString> live = liveExportableAnswer())
        return GoogleFileExport::tables(*live);
    const QList<AIExchange> &history = m_context.history.value();
    // The history is oldest first, so walking it backwards finds the latest whole answer. That one
    // decides alone: if it holds no table, an older answer with two tables is not considered.
    for (auto it = history.crbegin(); it != history.crend(); ++it)
        if (it->isWholeAnswer())
            return GoogleFileExport::tables(it->answer);
    return {};
}

QList<GoogleFileExportProposal> AnswerExport::answerSpreadsheetProposals() const
{
    const GoogleWorkspace &google = m_context.googleWorkspace;
    // Version 7 yields no proposals and version 8 is the first that can, the same boundary as the
    // Docs export's "<= 7" check.
    if (!canExportAssistantAnswer() || !google.hasSheetsScope() || google.scopeVersion() < 8)
        return {};
    return GoogleFileExport::proposals(m_context.liveAnswer.answer().value().text, m_context.documentTitle());
}

// MARK: Google Docs

QCoro::Task<void> AnswerExport::exportAssistantAnswerToGoogleDocs(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    GoogleWorkspace &google = m_context.googleWorkspace;
    // A lease taken at the tap wins over a new one, so the export stays bound to the grant that
    // was current when the user asked.
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : google.captureActionLease(true);
    // These cases end without a message from here. The lease is tested for presence first, since
    // the other two conditions read it.
    if (!lease || !lease->requiresGrant || !google.isActionCurrent(*lease))
        co_return;
    if (!google.connected().value()) {
        m_context.showError(u"Connect Google in Settings to create a Doc."_s);
        co_return;
    }
    if (google.scopeVersion() <= 7 || !google.hasDocsScope()) {
        m_context.showError(u"Reconnect Google (Settings) with Docs enabled to create a Doc."_s);
        co_return;
    }
    // This may suspend, so whatever was checked above can be outdated afterwards; the grant is
    // therefore tested again before anything is sent.
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.freshGrant(context, lease);
    if (!grant)
        co_return;

    std::exception_ptr failure;
    try {
        // Preparing inside the try lets its own errors, such as an answer still streaming, reach
        // the user as the reason in the failure message. The answer is read only now, after the
        // wait for the grant.
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(m_context.clock.now());
        if (!google.exportGrantHolds(*lease, grant->revision))
            co_return;
        const QString html = AssistantDocHTML::build(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        const GoogleDocsWriter::CreatedDoc created = co_await GoogleDocsWriter::create(
            context, document.title, html, grant->tokens.accessToken, sharedURLSession(), google.endpoints());
        // The Doc exists by now. If the grant changed during the wait, its page is simply not
        // opened.
        if (google.exportGrantHolds(*lease, grant->revision))
            openCreatedGoogleFile(created.url);
        co_return;
    } catch (const CancellationError &) {
        // This handler has to stand before the catch-all, or a cancelled export would be reported
        // as a failed one.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (google.exportGrantHolds(*lease, grant->revision))
        m_context.showError(u"Google Docs export failed: "_s + describe(failure));
}

// MARK: Notion

std::optional<MCPConnectionLease> AnswerExport::captureNotionExportLease()
{
    MCPConnectionManager *const manager = m_context.connectorManager();
    // The manager is tested before it is asked anything, so a server found here also proves that
    // the manager is there for the capture below.
    const std::optional<MCPServerDescriptor> server
        = manager && manager->canExportToNotion() ? connectedNotionServer(*manager) : std::nullopt;
    if (!server) {
        m_context.showError(connectNotion);
        return std::nullopt;
    }
    try {
        return manager->captureConnectionLease(*server, false);
    } catch (const Error &) {
        // Whatever Error the capture raised, the user reads that the connection changed; the
        // original reason is not passed on.
        m_context.showError(MCPConnectionError(
            MCPConnectionError::Code::reviewedConnectionChanged, QString::fromUtf16(NotionExport::serverName))
                                .userMessage());
        return std::nullopt;
    }
}

QCoro::Task<void> AnswerExport::exportAssistantAnswerToNotion(
    TaskContext context, MCPConnectionLease requiredConnectionLease)
{
    // The manager is the app's and may go while the page is written.
    const QPointer<MCPConnectionManager> manager = m_context.connectorManager();
    const std::optional<MCPServerDescriptor> found
        = manager ? connectedNotionServer(*manager) : std::optional<MCPServerDescriptor>();
    if (!found) {
        m_context.showError(connectNotion);
        co_return;
    }
    const MCPServerDescriptor server = *found;
    // The pointer is tested first because it turns null when the manager is destroyed. The lease
    // can be captured by reference since it is a by-value parameter, which lives in the
    // coroutine's frame as long as this function does.
    const auto leaseCurrent = [manager, &requiredConnectionLease] {
        return manager && manager->isCurrent(requiredConnectionLease, true, false);
    };
    std::exception_ptr failure;
    try {
        if (requiredConnectionLease.serverID != server.id || !leaseCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(m_context.clock.now());
        const QString page = NotionExport::markdown(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        // Nothing suspends between the lease check and this call, so the manager is still there to
        // be dereferenced. After the wait it is reached only through leaseCurrent(), which tests
        // the pointer.
        const QString reply
            = co_await manager->createNotionPage(context, document.title, page, requiredConnectionLease);
        if (!leaseCurrent())
            co_return;
        // A reply without an acceptable link is no failure: the export ends quietly and no page is
        // opened.
        if (const std::optional<QUrl> link = firstNotionURL(reply); link && m_context.openURL)
            m_context.openURL(*link);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (leaseCurrent())
        m_context.showError(u"Notion export failed: "_s + describe(failure));
}

} // namespace velmora::appstate
