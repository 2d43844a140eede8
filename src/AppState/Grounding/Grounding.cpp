// What an answer is grounded in besides the transcript: the derived search query, the team's
// decision ledger, the grounded prompt context and the notes under an answer about what was not read.

#include "Grounding.h"

#include "BuildSettings.h"

#include "AI/BundledSkillSanitizer.h"
#include "AI/DecisionLogService.h"
#include "AI/LLMGateway.h"
#include "AppState/AppStateContextState.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/GroundingSourceDisclosure.h"
#include "Models/Integrations/MicrosoftLinkedDocuments.h"
#include "Models/PromptWorkflowGrounding.h"
#include "Platform/Async/Clock.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Only this much of the transcript's end goes to the fast model, so the cost of a derived query
// doesn't grow with the length of the call.
constexpr qsizetype groundingQueryTranscriptCharacters = 4000;
// A floor on the input excerpt. The next constant has the same value but caps the cleaned output,
// so the two can change independently.
constexpr qsizetype groundingQueryMinimumCharacters = 300;
constexpr qsizetype groundingQueryMaximumLength = 300;
constexpr qsizetype groundingLinkTranscriptCap = 12000;
// In seconds; the digest multiplies it by 1000 to compare with milliseconds.
constexpr qint64 groundingDigestFreshSeconds = 120;
constexpr qsizetype groundingDigestSnippets = 8;
// Applies to the built-in ledger read only; an injected ledgerReader is given no limit.
constexpr int groundingLedgerReadLimit = 15;
constexpr int groundingLinkedDocumentsPerService = 3;

QString groundingQueryInstruction(QueryStrategy strategy)
{
    // Every other strategy gets the topic prompt below. The goal strategy doesn't get this far, as
    // deriveGroundingQuery returns before asking for an instruction.
    if (strategy == QueryStrategy::claims)
        return u"From the recent portion of a live meeting transcript, extract up to 3 concrete, checkable factual "
               u"claims (numbers, dates, commitments, named facts), most important first. Return ONLY the claims "
               u"joined by \"; \", at most 40 words total, no prose. If there are none, return NONE."_s;
    return u"From the recent portion of a live meeting transcript, extract the 3-6 most searchable concrete topics: "
           u"project names, ticket ids, features, people, companies, deliverables under discussion. Return ONLY a "
           u"comma-separated list, at most 12 words total, no prose. If nothing concrete is being discussed, return "
           u"NONE."_s;
}

// Snippets and read rows both take their ID from here, so a service's text and its reported state
// carry the same source ID. Building the ID by hand in one place would break that match.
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
    // The innermost call runs first: hidden characters go before the other two passes look for
    // role markers and override lines, so they can't split a phrase those passes would match.
    snippet.text = BundledSkillSanitizer::neutralizeInstructionOverrides(
        BundledSkillSanitizer::neutralizeRoleHijacks(BundledSkillSanitizer::stripInvisibleControls(snippet.text)));
    snippet.serverName = BundledSkillSanitizer::stripInvisibleControls(snippet.serverName);
    return snippet;
}

} // namespace

// The context is mostly references and callbacks, so the clock, defaults, workspace and state
// objects behind it must outlive this area.
Grounding::Grounding(GroundingContext context)
    : m_context(std::move(context))
    , m_developerAids(BuildSettings::liveTestHooksEnabled)
{ }

Grounding::~Grounding() = default;

// Takes the transcript's tail, picks a gateway, asks for one short reply and has it cleaned into a
// query. Every failure except cancellation ends as no query, so a caller needs no error path
// beyond having none.
QCoro::Task<std::optional<QString>> Grounding::deriveGroundingQuery(TaskContext context, QueryStrategy strategy,
    std::optional<AccountOperationContext> requiredAccountContext, std::optional<AccountBoundModelLease> modelLease)
{
    if (strategy == QueryStrategy::goal)
        co_return std::nullopt;
    // A 9000-character transcript gives its last 4000. An excerpt of 299 characters stops here
    // without a model call, while one of 300 goes on.
    const QString excerpt = text::suffixCharacters(m_context.transcriptText(), groundingQueryTranscriptCharacters);
    if (text::characterCount(excerpt) < groundingQueryMinimumCharacters)
        co_return std::nullopt;

    std::shared_ptr<LLMGateway> gateway = m_context.model();
    if (requiredAccountContext) {
        // An account without a lease counts as a failure, not as leave to use the store's own
        // model. The account check asks for the grounding scope here, but the check after the call
        // asks only for the account.
        if (!m_context.accountIsCurrent(*requiredAccountContext, true) || !modelLease
            || !m_context.modelLeaseIsCurrent(*modelLease))
            co_return std::nullopt;
        gateway = m_context.accountModel(*modelLease, *requiredAccountContext);
    }
    if (!gateway)
        co_return std::nullopt;

    // Taken before the first wait, because the area can be destroyed while the coroutine is
    // suspended. The handle holds a weak token, so it can be tested even when the area's members
    // are gone.
    const Alive self = alive();
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    QString reply;
    try {
        // The chunk callback does nothing, as only the complete reply is used.
        reply = co_await gateway->streamChat(context, groundingQueryInstruction(strategy),
            u"Recent transcript:\n"_s + excerpt, model, [](const QString &) {});
    } catch (const CancellationError &) {
        // Must come before the catch-all, which would otherwise turn a cancelled run into an
        // ordinary failed call and let it continue.
        throw;
    } catch (...) {
        reply.clear();
    }
    // The liveness test has to stay first: the account check reads m_context, which is gone if the
    // area is.
    if (!self || (requiredAccountContext && !m_context.accountIsCurrent(*requiredAccountContext, false)))
        co_return std::nullopt;
    co_return PromptWorkflows::sanitizeDerivedQuery(reply, groundingQueryMaximumLength);
}

// The state tells the caller why there is no snippet: notRead without a backend address or when
// the account changes during the read, signedOut without a usable account or token, unavailable
// when the read throws, and read when it succeeds.
QCoro::Task<LedgerGroundingRead> Grounding::ledgerGroundingSnippet(TaskContext context, qsizetype cap,
    std::optional<AccountOperationContext> requiredAccountContext, Config::Environment environment)
{
    const QString base = text::trimmed(Config::backendBaseURL(environment));
    if (base.isEmpty())
        co_return LedgerGroundingRead { std::nullopt, GroundingReadState::notRead };
    // A required account is used as given; otherwise the current one is captured without its
    // connector part. The same value is checked again after each wait, so the whole read belongs
    // to one account.
    const std::optional<AccountOperationContext> account
        = requiredAccountContext ? requiredAccountContext : m_context.captureAccount(false);
    if (!account || !m_context.accountIsCurrent(*account, false))
        co_return LedgerGroundingRead { std::nullopt, GroundingReadState::signedOut };

    const Alive self = alive();
    const std::optional<QString> token = co_await m_context.accountToken(context, false);
    if (!self || !m_context.accountIsCurrent(*account, false) || !token)
        co_return LedgerGroundingRead { std::nullopt, GroundingReadState::signedOut };
    QList<LedgerDecision> decisions;
    try {
        if (m_context.ledgerReader) {
            decisions = co_await m_context.ledgerReader(context, base, *token);
        } else {
            // The store's own reader: the most recent rows of the ledger it files to.
            DecisionLogService::Backend backend = m_context.ledgerBackend();
            // The backend follows the environment parameter, as the base address above does, so
            // both point at the same environment.
            backend.environment = environment;
            decisions = co_await DecisionLogService::recentDecisions(
                context, base, *token, groundingLedgerReadLimit, backend);
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        co_return LedgerGroundingRead { std::nullopt, GroundingReadState::unavailable };
    }
    // Decisions fetched for an account that is no longer current are dropped here, before they can
    // reach a prompt.
    if (!self || !m_context.accountIsCurrent(*account, false))
        co_return LedgerGroundingRead { std::nullopt, GroundingReadState::notRead };

    // An empty ledger still counts as read, with no snippet, so it isn't later reported as a
    // source that couldn't be reached.
    LedgerGroundingRead result { std::nullopt, GroundingReadState::read };
    const QString rendered = DecisionLogService::renderForGrounding(decisions, cap);
    if (!decisions.isEmpty() && !rendered.isEmpty()) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.sourceID = u"api:decision-ledger"_s;
        snippet.serverName = u"Decision Ledger"_s;
        snippet.toolName = u"recent-decisions"_s;
        snippet.text = rendered;
        snippet.retrievedAt = m_context.clock.now();
        result.snippet = snippet;
    }
    co_return result;
}

// The Microsoft read gathers these before its first wait, so the goal, files and transcript all
// date from the same moment.
QStringList Grounding::linkedDocumentTexts(const QString &query) const
{
    QStringList texts { m_context.callGoal(), query };
    for (const ImportedContextFile &file : m_context.contextState.contextFiles.value())
        texts.append(file.text);
    texts.append(m_context.promptTranscript(groundingLinkTranscriptCap));
    return texts;
}

QCoro::Task<GroundingRound> Grounding::microsoftGroundingSnippets(
    TaskContext context, QSet<MicrosoftService> services, QString query, qsizetype cap)
{
    QList<MicrosoftService> remaining;
    const QSet<MicrosoftService> readable = MicrosoftLinkedDocuments::readableServices();
    // Walks allCases instead of the requested set because QSet has no defined order; the signedOut
    // rows below therefore come out in case order.
    for (const MicrosoftService service : MicrosoftService::allCases()) {
        if (services.contains(service) && readable.contains(service))
            remaining.append(service);
    }
    if (remaining.isEmpty())
        co_return GroundingRound {};
    // Links are looked for before a token is requested, so a call that links nothing yields an
    // empty round and not a signedOut row.
    const QList<MicrosoftLinkedDocuments::Reference> references
        = MicrosoftLinkedDocuments::references(linkedDocumentTexts(query));
    if (references.isEmpty())
        co_return GroundingRound {};

    const Alive self = alive();
    const std::optional<QString> token = co_await freshMicrosoftAccessToken(context);
    if (!self)
        co_return GroundingRound {};
    GroundingRound round;
    if (!token) {
        // Each requested readable service gets a row, linked or not: with two such services and a
        // link to just one of them, two rows are added.
        for (const MicrosoftService service : remaining)
            round.reads.append(GroundingSourceRead { groundingMicrosoftSourceID(service),
                groundingMicrosoftSourceName(service), GroundingReadState::signedOut });
        co_return round;
    }

    // The reader is copied so that no read reaches back into the store.
    MicrosoftLinkedDocuments::Reader read;
    if (const auto reader = m_context.microsoftDocumentReader)
        read = [reader, accessToken = *token](TaskContext readContext, MicrosoftLinkedDocuments::Reference reference) {
            return reader(readContext, std::move(reference), accessToken);
        };
    const QSet<MicrosoftService> granted(remaining.cbegin(), remaining.cend());
    // The cap is clamped before it narrows to int: -5 becomes 0, and 3000000000 becomes 2147483647
    // instead of wrapping to a negative number.
    const MicrosoftLinkedDocuments::Round rendered
        = co_await MicrosoftLinkedDocuments::render(context, references, granted, groundingLinkedDocumentsPerService,
            int(std::clamp<qsizetype>(cap, 0, std::numeric_limits<int>::max())), std::move(read));
    if (!self)
        co_return GroundingRound {};
    // One timestamp is shared by all snippets of the round.
    const QDateTime now = m_context.clock.now();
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
    // States are reported separately from the snippets, so a document that gave no text can still
    // be disclosed with its reason.
    for (const MicrosoftLinkedDocuments::DocumentRead &documentRead : rendered.reads)
        round.reads.append(GroundingSourceRead { groundingMicrosoftSourceID(documentRead.reference.service),
            groundingMicrosoftSourceName(documentRead.reference.service), documentRead.state });
    co_return round;
}

QCoro::Task<std::optional<QString>> Grounding::freshMicrosoftAccessToken(TaskContext context)
{
    if (m_context.microsoftAccessToken)
        co_return co_await m_context.microsoftAccessToken(context);
    // No Microsoft grant is kept yet, so there is no token to give.
    co_return std::nullopt;
}

QString Grounding::cachedGroundingDigest() const
{
    const QDateTime now = m_context.clock.now();
    QList<GroundingSnippet> fresh;
    for (const GroundingCacheEntry &entry : m_cache) {
        // An entry aged 119999 ms is used and one aged 120000 ms is not. The validity test matters
        // because msecsTo returns 0 for an invalid date, which would pass as fresh.
        if (!entry.at.isValid() || entry.at.msecsTo(now) >= groundingDigestFreshSeconds * 1000)
            continue;
        for (const GroundingSnippet &snippet : entry.snippets) {
            // This leaves the inner loop only, but later entries meet the same test at once, so
            // the total holds: entries of 5 and 6 snippets give 5 and then 3.
            if (fresh.size() == groundingDigestSnippets)
                break;
            fresh.append(groundingSanitizedSnippet(snippet));
        }
    }
    if (fresh.isEmpty())
        return {};
    return PromptWorkflows::renderGrounding(fresh, QString());
}

// With connectors tracked, a recorded scope of 7 holds only while the manager still reports 7. It
// fails if the manager reports 8 or is gone, and work recorded without a scope fails once a
// manager exists.
bool Grounding::scopeIsCurrent(
    const AccountOperationContext &context, const std::optional<quint64> &recordedScope) const
{
    if (!context.tracksMCP)
        return true;
    if (MCPConnectionManager *const manager = m_context.connectorManager())
        return recordedScope && *recordedScope == manager->groundingCacheScope();
    return !recordedScope;
}

QString Grounding::groundedPromptContext(const QString &base, const QList<GroundingSnippet> &snippets,
    std::optional<GroundingReadState> ledgerGap, const QList<GroundingSourceRead> &connectorGaps,
    const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps) const
{
    QList<GroundingSnippet> cleaned;
    cleaned.reserve(snippets.size());
    for (const GroundingSnippet &snippet : snippets)
        cleaned.append(groundingSanitizedSnippet(snippet));
    QStringList blocks;
    // Skips absent and empty blocks, so the join below never leaves a doubled gap between two
    // parts.
    const auto add = [&blocks](const std::optional<QString> &block) {
        if (block && !block->isEmpty())
            blocks.append(*block);
    };
    add(base);
    add(PromptWorkflows::renderGrounding(cleaned, QString()));
    if (ledgerGap)
        add(ledgerGap->groundingRefusalBlock());
    // Gets the snippets as they were passed in; the cleaned copies are used only for the grounding
    // block.
    add(GroundingSourceDisclosure::refusalBlock(connectorGaps, snippets));
    add(GoogleLinkedDocuments::Disclosure::refusalBlock(linkedDocumentGaps));
    return blocks.join(u"\n\n"_s);
}

void Grounding::appendAnswerSurfaceNote(const std::optional<QString> &note)
{
    // Read afresh on each call, so consecutive notes build on one another. An answer "Done." with
    // note N becomes "Done.", a blank line and N in italics; a repeat call finds N in the text and
    // changes nothing.
    const QString answer = m_context.liveAnswer.answer().value().text;
    if (!note || text::isBlank(answer) || answer.contains(*note))
        return;
    m_context.liveAnswer.setText(answer + u"\n\n_"_s + *note + u"_"_s);
}

void Grounding::appendAnswerSurfaceNotes(std::optional<GroundingReadState> ledgerRead,
    const QList<GroundingSourceRead> &connectorGaps, const QList<GroundingSnippet> &contributing,
    const QList<GoogleLinkedDocuments::DocumentRead> &linkedDocumentGaps)
{
    // A signedOut ledger adds no note here, and neither does a successful read or an absent state.
    if (ledgerRead && (*ledgerRead == GroundingReadState::notRead || *ledgerRead == GroundingReadState::unavailable))
        appendAnswerSurfaceNote(u"Answered without your Decision Ledger \u2014 it couldn't be reached, so your filed "
                                u"decisions were not checked."_s);
    appendAnswerSurfaceNote(GroundingSourceDisclosure::answerSurfaceNote(connectorGaps, contributing));
    appendAnswerSurfaceNote(GoogleLinkedDocuments::Disclosure::answerSurfaceNote(linkedDocumentGaps));
}

} // namespace velmora::appstate
