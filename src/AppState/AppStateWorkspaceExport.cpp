// Writing the assistant's answer out to a connected app: a new Google Doc, a new Google Sheet
// from one of its tables (confirmed first, with a one-step undo), or a new Notion page. Each
// result is recorded or shown only while the account, grant or connector it was made under is
// still the current one; what the outside service already created stays there either way.

#include "AppState.h"

#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "Config/ConfigCredentials.h"
#include "Export/AssistantAnswerTitle.h"
#include "Export/AssistantDocHTML.h"
#include "Integrations/GoogleDocsWriter.h"
#include "Integrations/GoogleDriveWriter.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/MCP/NotionExport.h"
#include "Platform/Async/Clock.h"
#include "Platform/SharedURLSession.h"

#include <QPointer>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

const QString notActionable = u"That action can't be performed here."_s;
const QString connectNotion = u"Connect Notion in Settings to create a page."_s;

bool cacheHoldsGrantAt(quint64 revision)
{
    const std::optional<Config::GoogleGrantSnapshot> cached = Config::googleGrantSnapshot();
    return cached && cached->revision == revision;
}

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

std::optional<QUrl> AppState::safeExternalWebURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    // Only web pages over https open in the browser: no plain http, no other scheme.
    if (!url.isValid() || url.scheme().toLower() != u"https"_s || url.host().isEmpty())
        return std::nullopt;
    return url;
}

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

void AppState::openExportedDocument(const QString &link)
{
    if (const std::optional<QUrl> url = safeExternalWebURL(link); url && m_dependencies.externalURLOpener)
        m_dependencies.externalURLOpener(*url);
}

bool AppState::googleExportGrantHolds(const GoogleWorkspaceActionLease &lease, quint64 grantRevision) const
{
    return isGoogleWorkspaceActionCurrent(lease) && cacheHoldsGrantAt(grantRevision);
}

void AppState::installWorkspaceExportRoutes()
{
    documentExportRoutes.googleHasDocsScope = [this] { return googleHasDocsScope(); };
    documentExportRoutes.canExportToNotion = [this] { return mcp && mcp->canExportToNotion(); };
    documentExportRoutes.toGoogleDocs = [this](TaskContext context, GoogleWorkspaceActionLease lease) {
        return exportAssistantAnswerToGoogleDocs(std::move(context), lease);
    };
    documentExportRoutes.toNotion = [this](TaskContext context, MCPConnectionLease lease) {
        return exportAssistantAnswerToNotion(std::move(context), std::move(lease));
    };
}

void AppState::startGoogleDocsExport()
{
    const std::optional<GoogleWorkspaceActionLease> lease = captureGoogleWorkspaceActionLease(true);
    if (!lease)
        return;
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, lease](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->runDocumentExport(context, DocumentExport::googleDoc, std::nullopt, lease);
    });
}

void AppState::startNotionExport()
{
    const std::optional<MCPConnectionLease> lease = captureNotionExportLease();
    if (!lease)
        return;
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, lease](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->runDocumentExport(context, DocumentExport::notionPage, lease, std::nullopt);
    });
}

void AppState::cancelSpreadsheetExport()
{
    pendingSpreadsheetExport = std::nullopt;
}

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
    if (!canExportAssistantAnswer() || !googleHasSheetsScope() || googleScopeVersion() < 8)
        return {};
    return GoogleFileExport::proposals(m_liveAnswer->answer().value().text,
        AssistantAnswerTitle::forDialog(meetingTitle.value(), m_recording->sessionDate().value()));
}

QCoro::Task<void> AppState::exportAssistantAnswerToGoogleDocs(
    TaskContext context, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : captureGoogleWorkspaceActionLease(true);
    if (!lease || !lease->requiresGrant || !isGoogleWorkspaceActionCurrent(*lease))
        co_return;
    if (!googleConnected.value()) {
        lastError = u"Connect Google in Settings to create a Doc."_s;
        co_return;
    }
    if (googleScopeVersion() <= 7 || !googleHasDocsScope()) {
        lastError = u"Reconnect Google (Settings) with Docs enabled to create a Doc."_s;
        co_return;
    }
    QPointer<AppState> self(this);
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await freshGoogleGrant(context, lease);
    if (!self || !grant)
        co_return;

    std::exception_ptr failure;
    try {
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(storeClockRef().now());
        if (!googleExportGrantHolds(*lease, grant->revision))
            co_return;
        const QString html = AssistantDocHTML::build(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        const GoogleDocsWriter::CreatedDoc created = co_await GoogleDocsWriter::create(
            context, document.title, html, grant->tokens.accessToken, sharedURLSession(), googleEndpoints());
        if (self && googleExportGrantHolds(*lease, grant->revision))
            openExportedDocument(created.url);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && googleExportGrantHolds(*lease, grant->revision))
        lastError = u"Google Docs export failed: "_s + describe(failure);
}

void AppState::prepareSpreadsheetExport(const GoogleFileExportProposal &proposal)
{
    if (proposal.kind != GoogleFileExportProposal::Kind::createSpreadsheet) {
        lastError = notActionable;
        return;
    }
    pendingSpreadsheetExport = proposal;
}

void AppState::startSpreadsheetExportCommit()
{
    // The lease is taken at the moment of confirmation.
    const std::optional<GoogleWorkspaceActionLease> lease = captureGoogleWorkspaceActionLease(true);
    if (!lease)
        return;
    QPointer<AppState> self(this);
    m_lifetime.spawn([self, lease = *lease](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->commitSpreadsheetExport(context, lease);
    });
}

QCoro::Task<void> AppState::commitSpreadsheetExport(TaskContext context, GoogleWorkspaceActionLease requiredGoogleLease)
{
    const std::optional<GoogleFileExportProposal> proposal = pendingSpreadsheetExport.value();
    if (!isGoogleWorkspaceActionCurrent(requiredGoogleLease) || !proposal)
        co_return;
    pendingSpreadsheetExport = std::nullopt;
    co_await exportAnswerTableToGoogleSheets(context, *proposal, requiredGoogleLease);
}

QCoro::Task<void> AppState::exportAnswerTableToGoogleSheets(TaskContext context, GoogleFileExportProposal proposal,
    std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    if (proposal.kind != GoogleFileExportProposal::Kind::createSpreadsheet) {
        lastError = notActionable;
        co_return;
    }
    if (!googleConnected.value()) {
        lastError = u"Connect Google in Settings to create a spreadsheet."_s;
        co_return;
    }
    if (googleScopeVersion() <= 7 || !googleHasSheetsScope()) {
        lastError = u"Reconnect Google (Settings) with Sheets enabled to create a spreadsheet."_s;
        co_return;
    }
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : captureGoogleWorkspaceActionLease(true);
    if (!lease || !isGoogleWorkspaceActionCurrent(*lease))
        co_return;
    QPointer<AppState> self(this);
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await freshGoogleGrant(context, lease);
    if (!self || !grant)
        co_return;

    std::exception_ptr failure;
    try {
        const GoogleDriveCreatedFile created = co_await m_dependencies.googleSpreadsheetCreator(
            context, proposal.title, proposal.table, grant->tokens.accessToken);
        // A spreadsheet made under a grant that is gone cannot be undone from here.
        if (!self || !googleExportGrantHolds(*lease, grant->revision))
            co_return;
        Qt::beginPropertyUpdateGroup();
        lastCreatedSpreadsheet = created;
        lastCreatedSpreadsheetTitle = proposal.title;
        Qt::endPropertyUpdateGroup();
        openExportedDocument(created.url);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && googleExportGrantHolds(*lease, grant->revision))
        lastError = u"Couldn't create the spreadsheet: "_s + describe(failure);
}

QCoro::Task<void> AppState::undoLastSpreadsheetExport(TaskContext context)
{
    const std::optional<GoogleDriveCreatedFile> file = lastCreatedSpreadsheet.value();
    if (!file)
        co_return;
    QPointer<AppState> self(this);
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await freshGoogleGrant(context, std::nullopt);
    if (!self || !grant)
        co_return;
    std::exception_ptr failure;
    try {
        co_await GoogleDriveWriter::trashFile(
            context, file->id, true, grant->tokens.accessToken, sharedURLSession(), googleEndpoints());
        // A newer export recorded meanwhile keeps its own undo.
        if (self && cacheHoldsGrantAt(grant->revision) && lastCreatedSpreadsheet.value() == file) {
            Qt::beginPropertyUpdateGroup();
            lastCreatedSpreadsheet = std::nullopt;
            lastCreatedSpreadsheetTitle = std::nullopt;
            Qt::endPropertyUpdateGroup();
        }
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self && cacheHoldsGrantAt(grant->revision))
        lastError = u"Couldn't move it to Trash: "_s + describe(failure);
}

void AppState::startUndoLastSpreadsheetExport()
{
    QPointer<AppState> self(this);
    m_lifetime.spawn([self](TaskContext context) -> QCoro::Task<void> {
        if (self)
            co_await self->undoLastSpreadsheetExport(context);
    });
}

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

QCoro::Task<void> AppState::exportAssistantAnswerToNotion(
    TaskContext context, MCPConnectionLease requiredConnectionLease)
{
    const QPointer<MCPConnectionManager> manager = mcp;
    const MCPServerDescriptor *const found = manager ? connectedNotionServer(*manager) : nullptr;
    if (!found) {
        lastError = connectNotion;
        co_return;
    }
    const MCPServerDescriptor server = *found;
    const auto leaseCurrent = [manager, &requiredConnectionLease] {
        return manager && manager->isCurrent(requiredConnectionLease, true, false);
    };
    QPointer<AppState> self(this);
    std::exception_ptr failure;
    try {
        if (requiredConnectionLease.serverID != server.id || !leaseCurrent())
            throw MCPConnectionError(MCPConnectionError::Code::reviewedConnectionChanged, server.name);
        const AssistantAnswerDocument document = prepareCurrentAnswerExport(storeClockRef().now());
        const QString page = NotionExport::markdown(document.title, document.exportedAt, document.prompt,
            document.answer, document.blindSpots, document.earlierExchanges);
        const QString reply
            = co_await manager->createNotionPage(context, document.title, page, requiredConnectionLease);
        if (!self || !leaseCurrent())
            co_return;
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
