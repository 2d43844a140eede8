// What an answer is grounded in besides the transcript: the derived search query, the team's
// decision ledger, the grounded prompt context and the notes under an answer about what was not read.

#include "AppState.h"

#include "AI/BackendGateway.h"
#include "AI/BundledSkillSanitizer.h"
#include "AI/DecisionLogService.h"
#include "AI/LLMGateway.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/StoreRules/AnswerRules.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/Integrations/MicrosoftLinkedDocuments.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Net/DomainError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr qsizetype groundingQueryTranscriptCharacters = 4000;
constexpr qsizetype groundingQueryMinimumCharacters = 300;
constexpr qsizetype groundingQueryMaximumLength = 300;
constexpr qsizetype groundingLinkTranscriptCap = 12000;
constexpr qint64 groundingDigestFreshSeconds = 120;
constexpr qsizetype groundingDigestSnippets = 8;
constexpr int groundingLedgerReadLimit = 15;
constexpr int groundingLinkedDocumentsPerService = 3;

QString groundingQueryInstruction(QueryStrategy strategy)
{
    if (strategy == QueryStrategy::claims)
        return u"From the recent portion of a live meeting transcript, extract up to 3 concrete, checkable factual "
               u"claims (numbers, dates, commitments, named facts), most important first. Return ONLY the claims "
               u"joined by \"; \", at most 40 words total, no prose. If there are none, return NONE."_s;
    return u"From the recent portion of a live meeting transcript, extract the 3-6 most searchable concrete topics: "
           u"project names, ticket ids, features, people, companies, deliverables under discussion. Return ONLY a "
           u"comma-separated list, at most 12 words total, no prose. If nothing concrete is being discussed, return "
           u"NONE."_s;
}

QString groundingMicrosoftSourceID(MicrosoftService service)
{
    return u"microsoft:"_s + service.rawValue();
}

QString groundingMicrosoftSourceName(MicrosoftService service)
{
    return u"Microsoft "_s + service.displayName();
}

// Connected-app text is untrusted: it loses invisible controls, role markers and override lines
// before the grounding block wraps it.
GroundingSnippet groundingSanitizedSnippet(GroundingSnippet snippet)
{
    snippet.text = BundledSkillSanitizer::neutralizeInstructionOverrides(
        BundledSkillSanitizer::neutralizeRoleHijacks(BundledSkillSanitizer::stripInvisibleControls(snippet.text)));
    snippet.serverName = BundledSkillSanitizer::stripInvisibleControls(snippet.serverName);
    return snippet;
}

} // namespace

QCoro::Task<std::optional<QString>> AppState::deriveGroundingQuery(TaskContext context, QueryStrategy strategy,
    std::optional<appstate::AccountOperationContext> requiredAccountContext,
    std::optional<appstate::AccountBoundModelLease> modelLease)
{
    if (strategy == QueryStrategy::goal)
        co_return std::nullopt;
    const QString excerpt = text::suffixCharacters(transcriptText(), groundingQueryTranscriptCharacters);
    if (text::characterCount(excerpt) < groundingQueryMinimumCharacters)
        co_return std::nullopt;

    std::shared_ptr<LLMGateway> gateway = llm;
    if (requiredAccountContext) {
        if (!accountOperationContextIsCurrent(*requiredAccountContext, true) || !modelLease
            || !accountBoundModelLeaseIsCurrent(*modelLease))
            co_return std::nullopt;
        gateway = accountBoundModelGateway(*modelLease, *requiredAccountContext);
    }
    if (!gateway)
        co_return std::nullopt;

    QPointer<AppState> self(this);
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(userDefaults()), Config::llmViaBackend(), userDefaults());
    QString reply;
    try {
        reply = co_await gateway->streamChat(context, groundingQueryInstruction(strategy),
            u"Recent transcript:\n"_s + excerpt, model, [](const QString &) {});
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        reply.clear();
    }
    if (!self || (requiredAccountContext && !accountOperationContextIsCurrent(*requiredAccountContext, false)))
        co_return std::nullopt;
    co_return PromptWorkflows::sanitizeDerivedQuery(reply, groundingQueryMaximumLength);
}

QCoro::Task<appstate::LedgerGroundingRead> AppState::ledgerGroundingSnippet(TaskContext context, qsizetype cap,
    std::optional<appstate::AccountOperationContext> requiredAccountContext, Config::Environment environment)
{
    const QString base = text::trimmed(Config::backendBaseURL(environment));
    if (base.isEmpty())
        co_return appstate::LedgerGroundingRead { std::nullopt, GroundingReadState::notRead };
    const std::optional<appstate::AccountOperationContext> account
        = requiredAccountContext ? requiredAccountContext : captureAccountOperationContext(false);
    if (!account || !accountOperationContextIsCurrent(*account, false))
        co_return appstate::LedgerGroundingRead { std::nullopt, GroundingReadState::signedOut };

    QPointer<AppState> self(this);
    const std::optional<QString> token = co_await kestromAccessToken(context, false);
    if (!self || !accountOperationContextIsCurrent(*account, false) || !token)
        co_return appstate::LedgerGroundingRead { std::nullopt, GroundingReadState::signedOut };
    QList<LedgerDecision> decisions;
    try {
        if (m_dependencies.decisionLedgerReader) {
            decisions = co_await m_dependencies.decisionLedgerReader(context, base, *token);
        } else {
            // The store's own reader: the most recent rows of the ledger it files to.
            DecisionLogService::Backend backend = decisionLedgerBackend();
            backend.environment = environment;
            decisions = co_await DecisionLogService::recentDecisions(
                context, base, *token, groundingLedgerReadLimit, backend);
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return appstate::LedgerGroundingRead { std::nullopt, GroundingReadState::unavailable };
    }
    if (!self || !accountOperationContextIsCurrent(*account, false))
        co_return appstate::LedgerGroundingRead { std::nullopt, GroundingReadState::notRead };

    appstate::LedgerGroundingRead result { std::nullopt, GroundingReadState::read };
    const QString rendered = DecisionLogService::renderForGrounding(decisions, cap);
    if (!decisions.isEmpty() && !rendered.isEmpty()) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = u"api:decision-ledger"_s;
        snippet.serverName = u"Decision Ledger"_s;
        snippet.toolName = u"recent-decisions"_s;
        snippet.text = rendered;
        snippet.retrievedAt = storeClockRef().now();
        result.snippet = snippet;
    }
    co_return result;
}

QStringList AppState::linkedDocumentTexts(const QString &query) const
{
    QStringList texts { effectiveCallGoal(), query };
    for (const ImportedContextFile &file : contextFiles.value())
        texts.append(file.text);
    texts.append(promptTranscript(groundingLinkTranscriptCap));
    return texts;
}

QCoro::Task<GroundingRound> AppState::microsoftGroundingSnippets(
    TaskContext context, QSet<MicrosoftService> services, QString query, qsizetype cap)
{
    QList<MicrosoftService> remaining;
    const QSet<MicrosoftService> readable = MicrosoftLinkedDocuments::readableServices();
    for (const MicrosoftService service : MicrosoftService::allCases()) {
        if (services.contains(service) && readable.contains(service))
            remaining.append(service);
    }
    if (remaining.isEmpty())
        co_return GroundingRound {};
    const QList<MicrosoftLinkedDocuments::Reference> references
        = MicrosoftLinkedDocuments::references(linkedDocumentTexts(query));
    if (references.isEmpty())
        co_return GroundingRound {};

    QPointer<AppState> self(this);
    const std::optional<QString> token = co_await freshMicrosoftAccessToken(context);
    if (!self)
        co_return GroundingRound {};
    GroundingRound round;
    if (!token) {
        for (const MicrosoftService service : remaining)
            round.reads.append(GroundingSourceRead { groundingMicrosoftSourceID(service),
                groundingMicrosoftSourceName(service), GroundingReadState::signedOut });
        co_return round;
    }

    // The reader is copied so that no read reaches back into the store.
    MicrosoftLinkedDocuments::Reader read;
    if (const auto reader = m_dependencies.microsoftLinkedDocumentReader)
        read = [reader, accessToken = *token](TaskContext readContext, MicrosoftLinkedDocuments::Reference reference) {
            return reader(readContext, std::move(reference), accessToken);
        };
    const QSet<MicrosoftService> granted(remaining.cbegin(), remaining.cend());
    const MicrosoftLinkedDocuments::Round rendered
        = co_await MicrosoftLinkedDocuments::render(context, references, granted, groundingLinkedDocumentsPerService,
            int(std::clamp<qsizetype>(cap, 0, std::numeric_limits<int>::max())), std::move(read));
    if (!self)
        co_return GroundingRound {};
    const QDateTime now = storeClockRef().now();
    for (const MicrosoftLinkedDocuments::Rendered &document : rendered.rendered) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = groundingMicrosoftSourceID(document.service);
        snippet.serverName = groundingMicrosoftSourceName(document.service);
        snippet.toolName = document.toolName;
        snippet.text = document.text;
        snippet.retrievedAt = now;
        round.snippets.append(snippet);
    }
    for (const MicrosoftLinkedDocuments::DocumentRead &documentRead : rendered.reads)
        round.reads.append(GroundingSourceRead { groundingMicrosoftSourceID(documentRead.reference.service),
            groundingMicrosoftSourceName(documentRead.reference.service), documentRead.state });
    co_return round;
}

QCoro::Task<std::optional<QString>> AppState::freshMicrosoftAccessToken(TaskContext context)
{
    if (m_dependencies.hooks.microsoftAccessTokenOverride)
        co_return co_await m_dependencies.hooks.microsoftAccessTokenOverride(context);
    // No Microsoft grant is kept yet, so there is no token to give.
    co_return std::nullopt;
}

QString AppState::cachedGroundingDigest() const
{
    const QDateTime now = storeClockRef().now();
    QList<GroundingSnippet> fresh;
    for (const GroundingCacheEntry &entry : groundingCache) {
        if (!entry.at.isValid() || entry.at.msecsTo(now) >= groundingDigestFreshSeconds * 1000)
            continue;
        for (const GroundingSnippet &snippet : entry.snippets) {
            if (fresh.size() == groundingDigestSnippets)
                break;
            fresh.append(groundingSanitizedSnippet(snippet));
        }
    }
    if (fresh.isEmpty())
        return {};
    return PromptWorkflows::renderGrounding(fresh, QString());
}

QString AppState::groundedPromptContext(const QString &base, const QList<GroundingSnippet> &snippets,
    std::optional<GroundingReadState> ledgerGap, const QList<GroundingSourceRead> &connectorGaps,
    const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps) const
{
    QList<GroundingSnippet> cleaned;
    cleaned.reserve(snippets.size());
    for (const GroundingSnippet &snippet : snippets)
        cleaned.append(groundingSanitizedSnippet(snippet));
    QStringList blocks;
    const auto add = [&blocks](const std::optional<QString> &block) {
        if (block && !block->isEmpty())
            blocks.append(*block);
    };
    add(base);
    add(PromptWorkflows::renderGrounding(cleaned, QString()));
    if (ledgerGap)
        add(ledgerGap->groundingRefusalBlock());
    add(GroundingSourceDisclosure::refusalBlock(connectorGaps, snippets));
    add(GoogleLinkedDocuments::Disclosure::refusalBlock(linkedDocumentGaps));
    return blocks.join(u"\n\n"_s);
}

void AppState::appendAnswerSurfaceNote(const std::optional<QString> &note)
{
    const QString answer = m_liveAnswer->answer().value().text;
    if (!note || text::isBlank(answer) || answer.contains(*note))
        return;
    m_liveAnswer->setText(answer + u"\n\n_"_s + *note + u"_"_s);
}

void AppState::appendAnswerSurfaceNotes(std::optional<GroundingReadState> ledgerRead,
    const QList<GroundingSourceRead> &connectorGaps, const QList<GroundingSnippet> &contributing,
    const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps)
{
    if (ledgerRead && (*ledgerRead == GroundingReadState::notRead || *ledgerRead == GroundingReadState::unavailable))
        appendAnswerSurfaceNote(u"Answered without your Decision Ledger \u2014 it couldn't be reached, so your filed "
                                u"decisions were not checked."_s);
    appendAnswerSurfaceNote(GroundingSourceDisclosure::answerSurfaceNote(connectorGaps, contributing));
    appendAnswerSurfaceNote(GoogleLinkedDocuments::Disclosure::answerSurfaceNote(linkedDocumentGaps));
}

QString appstate::explain(const std::exception_ptr &error, const Config::Environment &environment)
{
    try {
        std::rethrow_exception(error);
    } catch (const URLTransportError &transport) {
        const auto code = QNetworkReply::NetworkError(transport.code());
        const QString base = text::trimmed(Config::backendBaseURL(environment));
        if (BackendGateway::isBackendUnreachable(error) && Config::llmViaBackend(environment) && !base.isEmpty()) {
            if (code == QNetworkReply::NetworkSessionFailedError || code == QNetworkReply::TemporaryNetworkFailureError)
                return u"Error: no network connection \u2014 Brindove routes answers through its backend, so this "
                       u"needs one."_s;
            return u"Error: can't reach Brindove's servers, so answers can't run right now. Check your connection "
                   u"and try again \u2014 if it keeps failing, contact support and quote "_s
                + base + u"."_s;
        }
    } catch (...) { }
    return u"Error: "_s + userErrorDescription(error, u"Something went wrong."_s);
}

QString appstate::logDecisionNothingFoundMessage(qsizetype readCharacters)
{
    const qsizetype words = std::max<qsizetype>(1, readCharacters / 6);
    return u"I read the call so far (about "_s + QString::number(words)
        + u" words) and found no committed decision \u2014 a topic discussed is not a decision made. "_s
        + u"If the group did commit to something, write it in the sheet and it will be filed; "_s
        + u"or say it once more in a sentence and press the pin again."_s;
}

} // namespace velmora
