// Workspace documents brought into the call's context: the backend's Google file picker and the
// imports of one Google, OneDrive or OneNote document from a typed link. Each import takes its
// lease first and checks it after every wait; a result for a lease gone stale is dropped quietly.

#include "AppState/ContextSuggestions/ContextSuggestions.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/LaunchRestore/LaunchRestore.h"
#include "AppState/MicrosoftGrant/MicrosoftGrant.h"
#include "Config/Config.h"
#include "Config/CredentialMemoryCache.h"
#include "Config/Log.h"
#include "Integrations/GoogleFileGrantStore.h"
#include "Integrations/LoopbackRedirectServer.h"
#include "Integrations/PickerSession.h"
#include "Models/Integrations/FetchedDocument.h"
#include "Models/Integrations/MicrosoftLinkedDocumentReference.h"
#include "Models/Integrations/SourceURL.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QUuid>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Turns a typed link, or the files chosen in the Google picker, into context files owned by the
// current account. A link import checks the link and the granted service, claims the shared
// importing flag, awaits the reader and appends the text. The picker waits on a loopback receiver
// for its redirect, records the chosen files and feeds them one after another through the same
// Google imports. Both paths recheck their lease or grant after a wait, and an import publishes
// its outcome only while that still holds. The picker's receiver and task are kept as members so
// that a newer picker can stop them.
struct GoogleImportTexts
{
    QString unrecognised;
    QString missingScope;
    QString namePrefix;
};

GoogleImportTexts googleTexts(GoogleService service)
{
    switch (service.value) {
    case GoogleService::docs:
        return { u"That doesn't look like a Google Doc link."_s,
            u"Connect or reconnect Google (Settings) with Docs enabled."_s, u"Doc · "_s };
    case GoogleService::slides:
        return { u"That doesn't look like a Google Slides link."_s,
            u"Connect or reconnect Google (Settings) with Slides enabled."_s, u"Slides · "_s };
    case GoogleService::forms:
        return { u"That doesn't look like a Google Forms link."_s,
            u"Connect or reconnect Google (Settings) with Forms enabled."_s, u"Form · "_s };
    case GoogleService::sheets:
        // The missing-scope text stays empty because importGoogle publishes it only for the other
        // services.
        return { u"That doesn't look like a Google Sheet link."_s, QString(), u"Sheet · "_s };
    case GoogleService::calendar:
    case GoogleService::drive:
        // No link import exists for these two, so they get empty texts.
        break;
    }
    return {};
}

// The link a picked document is imported from; the imports read only its path.
QString editorLink(const GoogleLinkedDocumentReference &reference)
{
    // The result is parsed again by SourceURL::googleID in importGoogle, so each path must match
    // its service. A sheet with the id abc123 gets a path of /spreadsheets/d/abc123/edit.
    const QString host = u"https://docs.google.com"_s;
    switch (reference.service.value) {
    case GoogleService::docs:
        return host + u"/document/d/"_s + reference.id + u"/edit"_s;
    case GoogleService::sheets:
        return host + u"/spreadsheets/d/"_s + reference.id + u"/edit"_s;
    case GoogleService::slides:
        return host + u"/presentation/d/"_s + reference.id + u"/edit"_s;
    case GoogleService::forms:
        return host + u"/forms/d/"_s + reference.id + u"/edit"_s;
    case GoogleService::calendar:
    case GoogleService::drive:
        break;
    }
    return {};
}

// Presence and revision are compared under one lock, so they describe the same state of the cache.
// The answer is false both when the tokens are gone and when they stand at another revision.
bool cacheHoldsGoogleTokensAt(quint64 revision)
{
    return Config::credentialCache().withLock([&](const CredentialMemoryCache::State &state) {
        return state.google.has_value() && state.googleRevision == revision;
    });
}

QString failureText(const std::exception_ptr &failure)
{
    return userErrorDescription(failure, u"The document could not be read."_s);
}

} // namespace

bool ContextSuggestions::appendGoogleContext(const QString &name, const QString &text)
{
    return appendContext(name, text, ImportedContextOrigin::googleWorkspace);
}

bool ContextSuggestions::appendMicrosoftContext(const QString &name, const QString &text)
{
    return appendContext(name, text, ImportedContextOrigin::microsoft365);
}

// Returns true only when a file was added, which the imports take as leave to clear lastError. On
// false the reason has already been published here. Nothing looks for duplicates: the same
// document imported twice gives two files with different ids.
bool ContextSuggestions::appendContext(const QString &name, const QString &text, ImportedContextOrigin origin)
{
    if (text.isEmpty()) {
        // The name arrives with its prefix, so a Doc titled Plan reads "Doc · Plan had no readable
        // text."
        publish(m_context.lastError, name + u" had no readable text."_s);
        return false;
    }
    // Every file carries the namespace of the account that owns it, so without one the text is
    // refused rather than stored with no owner.
    const std::optional<QString> ownerNamespace = m_context.accountScope.contextOwnerNamespace();
    if (!ownerNamespace) {
        publish(m_context.lastError, LaunchRestore::credentialsUnavailableText());
        return false;
    }
    ImportedContextFile file;
    file.id = QUuid::createUuid();
    file.name = name;
    file.text = text;
    file.origin = origin;
    file.accountOwnerNamespace = ownerNamespace;
    // The list is copied, extended and published as a whole; appending to the copy alone would
    // change nothing in the shared value.
    QList<ImportedContextFile> files = m_context.contextFiles.value();
    files.append(file);
    publish(m_context.contextFiles, files);
    return true;
}

// Acts as a lock shared by the Google and Microsoft imports. On false another import is running,
// and the caller must leave without touching the flag. Each true has to be matched by endImport on
// every way out, or all later imports are refused. There is no wait between the test and the
// claim, so coroutines on one thread cannot both get through.
bool ContextSuggestions::beginImport()
{
    if (m_context.contextImporting.value())
        return false;
    publish(m_context.contextImporting, true);
    return true;
}

void ContextSuggestions::endImport()
{
    publish(m_context.contextImporting, false);
}

QCoro::Task<void> ContextSuggestions::importGoogleDoc(
    TaskContext context, QString link, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    co_await importGoogle(std::move(context), GoogleService::docs, std::move(link), std::move(requiredGoogleLease));
}

QCoro::Task<void> ContextSuggestions::importGoogleSheet(
    TaskContext context, QString link, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    co_await importGoogle(std::move(context), GoogleService::sheets, std::move(link), std::move(requiredGoogleLease));
}

QCoro::Task<void> ContextSuggestions::importGoogleSlides(
    TaskContext context, QString link, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    co_await importGoogle(std::move(context), GoogleService::slides, std::move(link), std::move(requiredGoogleLease));
}

QCoro::Task<void> ContextSuggestions::importGoogleForm(
    TaskContext context, QString link, std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    co_await importGoogle(std::move(context), GoogleService::forms, std::move(link), std::move(requiredGoogleLease));
}

// Does the work of the four Google imports. A lease passed in ties the import to the moment its
// caller captured it; otherwise one is captured here. The refusals come before the importing flag
// is claimed, so they return without endImport.
QCoro::Task<void> ContextSuggestions::importGoogle(TaskContext context, GoogleService service, QString link,
    std::optional<GoogleWorkspaceActionLease> requiredGoogleLease)
{
    GoogleWorkspace &google = m_context.google;
    const bool sheet = service == GoogleService::sheets;
    const GoogleImportTexts texts = googleTexts(service);
    // A sheet asks for a grant only when the Sheets scope is held, while the other services always
    // ask for one.
    const std::optional<GoogleWorkspaceActionLease> lease
        = requiredGoogleLease ? requiredGoogleLease : google.captureActionLease(sheet ? google.hasSheetsScope() : true);
    // Docs, Slides and Forms need a grant, so a lease without one is refused for them. For a sheet
    // the same lease means reading it as a public one. These exits publish nothing.
    if (!lease || (!sheet && !lease->requiresGrant) || !google.isActionCurrent(*lease))
        co_return;
    const std::optional<QString> id = SourceURL::googleID(link, service);
    if (!id) {
        publish(m_context.lastError, texts.unrecognised);
        co_return;
    }
    // A public sheet skips the scope check and is read without a token.
    const bool publicSheet = sheet && !lease->requiresGrant;
    if (!publicSheet && !google.grantedServices().contains(service)) {
        // A sheet lease that asks for a grant the Sheets scope does not back ends quietly.
        if (!sheet)
            publish(m_context.lastError, texts.missingScope);
        co_return;
    }
    // Claimed only after the checks that can refuse the import, so a bad link never blocks or
    // releases an import already running.
    if (!beginImport())
        co_return;

    bool attached = false;
    std::exception_ptr failure;
    try {
        if (publicSheet) {
            const FetchedDocument document = co_await m_context.publicSheetReader(context, *id);
            // The account or grant may have changed during the read. The text is then dropped and
            // attached stays false.
            if (google.isActionCurrent(*lease))
                attached = appendGoogleContext(texts.namePrefix + document.title, document.text);
        } else {
            attached = co_await readAndAttachGranted(context, { service, *id }, *lease);
        }
    } catch (const CancellationError &) {
        // A cancelled import leaves lastError as it was, but the flag still has to be released.
        endImport();
        co_return;
    } catch (...) {
        // Kept rather than published at once, so that the lease check below covers failures as
        // well as successes.
        failure = std::current_exception();
    }
    // A failure publishes its text and an attached file clears the earlier error. When neither
    // happened lastError is left alone, because appendContext may just have published why nothing
    // was added.
    if (google.isActionCurrent(*lease)) {
        if (failure)
            publish(m_context.lastError, failureText(failure));
        else if (attached)
            publish(m_context.lastError, std::nullopt);
    }
    endImport();
}

// Returns true only when a file was added; a missing grant or a stale lease gives false with no
// message. A read that fails while the grant still holds is thrown on to importGoogle, which
// publishes it.
QCoro::Task<bool> ContextSuggestions::readAndAttachGranted(
    TaskContext context, GoogleLinkedDocumentReference reference, GoogleWorkspaceActionLease lease)
{
    GoogleWorkspace &google = m_context.google;
    const std::optional<Config::GoogleGrantSnapshot> grant = co_await google.freshGrant(context, lease);
    if (!grant || !google.isActionCurrent(lease))
        co_return false;
    // The lease alone does not show which tokens the read used, so their revision is compared too.
    // If the read began at revision 7 and the cache is now at 8, the result is dropped.
    const auto holds = [&] { return google.isActionCurrent(lease) && cacheHoldsGoogleTokensAt(grant->revision); };
    FetchedDocument document;
    try {
        document = co_await m_context.googleReader(context, reference, grant->tokens.accessToken);
    } catch (const CancellationError &) {
        // Passed on before holds() is asked, so importGoogle sees a cancellation as one even when
        // the grant has gone as well.
        throw;
    } catch (...) {
        // A failure of a grant replaced meanwhile is not this account's to hear about.
        if (holds())
            throw;
        co_return false;
    }
    if (!holds())
        co_return false;
    co_return appendGoogleContext(googleTexts(reference.service).namePrefix + document.title, document.text);
}

QCoro::Task<void> ContextSuggestions::importOneDriveFile(TaskContext context, QString link)
{
    co_await importMicrosoft(std::move(context), false, std::move(link));
}

QCoro::Task<void> ContextSuggestions::importOneNotePage(TaskContext context, QString link)
{
    co_await importMicrosoft(std::move(context), true, std::move(link));
}

// Follows the same order as importGoogle: link, granted service, importing flag, read, append. The
// oneNote flag picks the link parser, the service, the messages and the name prefix together, so
// they cannot disagree.
QCoro::Task<void> ContextSuggestions::importMicrosoft(TaskContext context, bool oneNote, QString link)
{
    MicrosoftGrant &microsoft = m_context.microsoft;
    // Holds a page id for OneNote and a share URL for OneDrive; the reader gets it along with the
    // service that tells which.
    const std::optional<QString> value = oneNote ? SourceURL::oneNotePageID(link) : SourceURL::oneDriveShareURL(link);
    if (!value) {
        publish(m_context.lastError,
            oneNote ? u"That doesn't look like a OneNote page id or link."_s
                    : u"That doesn't look like a OneDrive or SharePoint share link."_s);
        co_return;
    }
    const MicrosoftService service = oneNote ? MicrosoftService::oneNote : MicrosoftService::files;
    if (!microsoft.grantedServices().contains(service)) {
        publish(m_context.lastError,
            oneNote ? u"Connect Microsoft 365 (Settings) with OneNote enabled."_s
                    : u"Connect Microsoft 365 (Settings) with OneDrive files enabled."_s);
        co_return;
    }
    if (!beginImport())
        co_return;
    // The Microsoft grant and the account the read starts under; either changing drops the result.
    const quint64 grantRevision = microsoft.revision();
    // The account is tracked through the Google workspace's context lease even though the document
    // is a Microsoft one.
    const GoogleWorkspaceContextLease account = m_context.google.contextLease();
    // Asked after the token, after the read and again before publishing, since each wait leaves
    // room for a change.
    const auto current = [&] {
        return microsoft.revision() == grantRevision && m_context.google.contextLease() == account
            && microsoft.grantedServices().contains(service);
    };
    bool attached = false;
    std::exception_ptr failure;
    try {
        // With no token and no exception the import ends quietly: nothing is attached and
        // lastError keeps its value.
        const std::optional<QString> token = co_await microsoft.freshAccessToken(context);
        if (token && current()) {
            const FetchedDocument document = co_await m_context.microsoftReader(context, { service, *value }, *token);
            if (current())
                attached = appendMicrosoftContext(
                    (oneNote ? u"OneNote · "_s : u"OneDrive · "_s) + document.title, document.text);
        }
    } catch (const CancellationError &) {
        endImport();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure that arrives after the grant or account changed is dropped here just like a
    // document would be.
    if (current()) {
        if (failure)
            publish(m_context.lastError, failureText(failure));
        else if (attached)
            publish(m_context.lastError, std::nullopt);
    }
    endImport();
}

// Runs the import as a task of its own and returns the handle. The link and the lease are captured
// by value because the caller's references may be gone before the coroutine runs. The two
// Microsoft kinds do not use the lease.
TaskHandle<void> ContextSuggestions::startLinkImport(
    LinkKind kind, const QString &link, const std::optional<GoogleWorkspaceActionLease> &requiredGoogleLease)
{
    return m_tasks.spawn([this, kind, link, requiredGoogleLease](TaskContext context) -> QCoro::Task<void> {
        switch (kind) {
        case LinkKind::googleDoc:
            co_await importGoogleDoc(context, link, requiredGoogleLease);
            break;
        case LinkKind::googleSheet:
            co_await importGoogleSheet(context, link, requiredGoogleLease);
            break;
        case LinkKind::googleSlides:
            co_await importGoogleSlides(context, link, requiredGoogleLease);
            break;
        case LinkKind::googleForm:
            co_await importGoogleForm(context, link, requiredGoogleLease);
            break;
        case LinkKind::oneDrive:
            co_await importOneDriveFile(context, link);
            break;
        case LinkKind::oneNote:
            co_await importOneNotePage(context, link);
            break;
        }
    });
}

// --- The file picker ---

void ContextSuggestions::grantMeetingDocuments(const QList<GoogleLinkedDocumentReference> &references)
{
    // Identifies this one picker: the receiver accepts only a redirect that carries the same
    // state, and the selection is read against it again.
    const QString state = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<Config::GoogleGrantSnapshot> grant = m_context.google.activeGrantSnapshot();
    const QString base = m_context.backendBaseURL ? m_context.backendBaseURL() : QString();
    // A trial build of the address with an empty code. When it fails the method returns here,
    // before a picker that is already waiting has been disturbed.
    if (!PickerSession::authorizationURL(base, m_context.pickerPort, references, state, QString())) {
        qCCritical(Log::general).noquote() << u"picker unavailable — no backend configured"_s;
        return;
    }
    // One picker at a time: the waiting one stops listening now, so the new one can take the port.
    if (m_pickerReceiver)
        m_pickerReceiver->finish(LoopbackRedirectServer::LoopbackError::cancelled());
    if (m_pickerTask)
        m_pickerTask->cancel();
    const GoogleWorkspaceActionLease lease = *m_context.google.captureActionLease(false);
    // Stays empty without a grant or with a blank token; runPicker then skips the handoff and
    // opens the page with an empty code.
    std::optional<QString> token;
    if (grant && !text::trimmed(grant->tokens.accessToken).isEmpty())
        token = grant->tokens.accessToken;
    m_pickerTask = m_tasks.spawn([this, references, state, token, lease](TaskContext context) -> QCoro::Task<void> {
        co_await runPicker(context, references, state, token, lease);
    });
}

// A finished picker may still be held in m_pickerTask, so the handle is returned only while the
// task runs.
std::optional<AnyTaskHandle> ContextSuggestions::pickerTask() const
{
    if (m_pickerTask && !m_pickerTask->isFinished())
        return m_pickerTask;
    return std::nullopt;
}

// Takes one picker through handoff, address, redirect, selection and import. Its own failures go
// to the log and not to lastError; only the imports at the end publish there.
QCoro::Task<void> ContextSuggestions::runPicker(TaskContext context, QList<GoogleLinkedDocumentReference> references,
    QString state, std::optional<QString> accessToken, GoogleWorkspaceActionLease lease)
{
    GoogleWorkspace &google = m_context.google;
    const QString base = m_context.backendBaseURL ? m_context.backendBaseURL() : QString();
    // The page gets a one-time code for the token, never the token itself.
    QString code;
    if (accessToken && m_context.pickerHandoff) {
        try {
            code = co_await m_context.pickerHandoff(context, base, *accessToken, state);
        } catch (const CancellationError &) {
            co_return;
        } catch (...) {
            // Without a code the page signs in to Google itself.
            qCCritical(Log::general).noquote()
                << u"picker token handoff failed — %1"_s.arg(errorDescription(std::current_exception()));
        }
        // A newer picker or an account change may have come during the handoff; going on would
        // open a page for a request no longer wanted.
        if (context.isCancelled() || !google.isActionCurrent(lease))
            co_return;
    }
    const std::optional<QUrl> address
        = PickerSession::authorizationURL(base, m_context.pickerPort, references, state, code);
    // The base address was read again at the start of this task, so it can be missing here
    // although grantMeetingDocuments found one.
    if (!address) {
        qCCritical(Log::general).noquote() << u"picker unavailable — no backend configured"_s;
        co_return;
    }

    LoopbackRedirectServer::Options options;
    options.opener = m_context.openURL;
    options.activate = m_context.activate;
    options.backendBaseURL = base;
    // A redirect of an earlier picker, or one forged by another page, is not this picker's.
    options.acceptsCallback = [state](const QUrl &callback) {
        return LoopbackRedirectServer::firstValue(LoopbackRedirectServer::queryItems(callback), u"state"_s) == state;
    };
    // Shared ownership lets grantMeetingDocuments finish the receiver through the member while
    // this coroutine still holds it across the wait.
    const auto receiver = std::make_shared<LoopbackRedirectServer>(
        m_context.pickerPort, LoopbackRedirectServer::Flow::connect, std::move(options));
    m_pickerReceiver = receiver;
    QUrl callback;
    std::exception_ptr failure;
    try {
        callback = co_await receiver->run(context, *address, m_context.pickerTimeoutSeconds);
    } catch (...) {
        // Held back so that the member below is cleared after a failure too.
        failure = std::current_exception();
    }
    // A newer picker may have stored its own receiver meanwhile. Resetting without this comparison
    // would leave that one listening with no way to finish it.
    if (m_pickerReceiver == receiver)
        m_pickerReceiver.reset();
    if (failure) {
        // The failure is rethrown only to sort it by type. A cancelled task, a cancelled receiver
        // and a CancellationError all end quietly; anything else is logged.
        bool cancelled = context.isCancelled();
        try {
            std::rethrow_exception(failure);
        } catch (const LoopbackRedirectServer::LoopbackError &error) {
            cancelled = cancelled || error.kind() == LoopbackRedirectServer::LoopbackError::Kind::cancelled;
        } catch (const CancellationError &) {
            cancelled = true;
        } catch (...) { }
        if (!cancelled)
            qCCritical(Log::general).noquote()
                << u"picker did not return — %1"_s.arg(userErrorDescription(failure, u"unknown error"_s));
        co_return;
    }
    // The user switched account, disconnected Google or changed the grant while the page was open.
    if (context.isCancelled() || !google.isActionCurrent(lease))
        co_return;
    // No value means the redirect could not be read as this picker's answer and is logged. An
    // empty list is a proper answer with nothing chosen and ends quietly.
    const std::optional<QList<GoogleLinkedDocumentReference>> picked = PickerSession::selection(callback, state);
    if (!picked) {
        qCCritical(Log::general).noquote() << u"picker returned an unexpected state"_s;
        co_return;
    }
    if (picked->isEmpty())
        co_return;
    // Recorded before the imports start, so the choice is kept even if a read fails or the lease
    // goes stale between two files.
    GoogleFileGrantStore::record(*picked, m_context.accountScope.historyOwnerID(), m_context.defaults);
    co_await attachGranted(context, *picked, lease);
}

// Imports run one after another because beginImport refuses a second while the first holds the
// flag; started together, all but one would be turned away. A failed read does not end the loop,
// since importGoogle handles it itself.
QCoro::Task<void> ContextSuggestions::attachGranted(
    TaskContext context, QList<GoogleLinkedDocumentReference> references, GoogleWorkspaceActionLease lease)
{
    for (const GoogleLinkedDocumentReference &reference : references) {
        // The picker's lease is checked here before each file because the imports below are not
        // given it and capture their own.
        if (context.isCancelled() || !m_context.google.isActionCurrent(lease))
            co_return;
        const QString link = editorLink(reference);
        switch (reference.service.value) {
        case GoogleService::docs:
            co_await importGoogleDoc(context, link);
            break;
        case GoogleService::sheets:
            co_await importGoogleSheet(context, link);
            break;
        case GoogleService::slides:
            co_await importGoogleSlides(context, link);
            break;
        case GoogleService::forms:
            co_await importGoogleForm(context, link);
            break;
        case GoogleService::calendar:
        case GoogleService::drive:
            // editorLink gave an empty link for these, so they are passed over.
            break;
        }
    }
}

} // namespace velmora::appstate
