// The connected glossary review: terms found in the connected apps' excerpts, offered for the
// user to add to the transcription vocabulary or dismiss.

#include "Grounding.h"

#include "AI/LLMGateway.h"
#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StoreRules/ContextRules.h"
#include "Config/Config.h"
#include "Config/LLMModel.h"
#include "Config/Log.h"
#include "Dev/DevCallDiagnostics.h"
#include "Integrations/TeamConnectors.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Glossary.h"
#include "Models/GlossaryAddition.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/ConnectedGlossarySuggestionService.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include <cxxabi.h>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Settings key of the user's transcription vocabulary. Both reads and writes of the vocabulary
// here go through this one key, and the value is a single string that Glossary::terms splits into
// terms.
const QString glossaryKey = u"transcription.glossary"_s;
constexpr qsizetype glossaryQueryCharacters = 200;
// Compared with a strict less-than, so a run 299 seconds old is reused and one 300 seconds old is
// not.
constexpr qint64 glossaryCacheSeconds = 300;
// The two deadlines are handed to the service separately: the time spent reading apps does not
// shorten the time the model gets.
constexpr double glossarySourceDeadlineSeconds = 12;
constexpr double glossaryModelDeadlineSeconds = 20;
// A run reads at most this many sources, each cut to the characters below.
constexpr int glossarySourceLimit = 3;
constexpr int glossarySourceCharacters = 1600;

// The kind of a failed read, for the log: never its text, which may quote an app's reply.
QByteArray errorTypeName(const std::exception_ptr &error)
{
    try {
        // An exception_ptr can't be inspected directly. Rethrowing it here is what gives typeid an
        // object whose dynamic type can be read. The pointer must not be null, which holds for the
        // caller because it takes it inside a catch block.
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        int status = 0;
        // __cxa_demangle returns a malloc'ed buffer, so the unique_ptr releases it with std::free
        // rather than delete.
        const std::unique_ptr<char, void (*)(void *)> name(
            abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), std::free);
        return status == 0 && name ? QByteArray(name.get()) : QByteArray(typeid(failure).name());
    } catch (...) { }
    // Reached for thrown values that do not derive from std::exception, which have no common base
    // to ask for a name.
    return "unknown";
}

} // namespace

// Identity of a suggestion throughout the review. It is the normalized term, so two spellings that
// normalize alike count as one suggestion. Accepting, rejecting and merging all compare this key,
// and the rejected set stores it.
QString Grounding::connectedGlossaryKey(const ConnectedGlossarySuggestion &suggestion)
{
    return normalizedGlossaryTerm(suggestion.term);
}

int Grounding::connectedGlossarySourceCount() const
{
    // When this hook is set it replaces the real apps in readGlossarySources as well, so it counts
    // as exactly one source and the connectors are not asked.
    if (m_context.connectedGlossarySources)
        return 1;
    // There may be no connector manager, which counts as zero servers and still lets the Google
    // and team services make the total positive.
    const MCPConnectionManager *const manager = m_context.connectorManager();
    const qsizetype servers = manager ? manager->researchableServers().size() : 0;
    const qsizetype google = m_context.googleWorkspace.groundingServices().size();
    const qsizetype team = m_context.teamServices.value_or(TeamConnectors::configured()).size();
    return int(servers + google + team);
}

// Tells whether a run could start now. The run repeats these three checks itself, because the
// setting, the apps or the status may change between this answer and the spawned task.
bool Grounding::canGenerateConnectedGlossarySuggestions() const
{
    return m_context.assistant.useConnectedAppsInPrompts.value() && connectedGlossarySourceCount() >= 1
        && m_context.connectedGlossarySuggestionStatus.value().kind != ConnectedGlossarySuggestionStatus::loading;
}

QString Grounding::connectedGlossaryVocabulary() const
{
    // A vocabulary that was never stored reads as an empty string, so callers need no separate
    // case for it.
    return m_context.defaults.string(glossaryKey).value_or(QString());
}

QList<ConnectedGlossarySuggestion> Grounding::unreviewedSuggestions(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QString &vocabulary) const
{
    // Starts from a copy of the rejected keys. They are not part of the run cache's key, so this
    // filter is what keeps a term dismissed since the cached run from being offered again.
    QSet<QString> known = m_context.connectedGlossaryRejectedKeys;
    for (const QString &term : Glossary::terms(vocabulary))
        known.insert(normalizedGlossaryTerm(term));
    return suggestionsWithoutTerms(suggestions, known);
}

// Moves one suggestion into the stored vocabulary. It returns true only if the vocabulary was
// changed. An unknown key changes nothing and publishes nothing, while a refused term still leaves
// the list and its reason is published as the message.
bool Grounding::acceptConnectedGlossarySuggestion(const QString &key)
{
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&](const ConnectedGlossarySuggestion &suggestion) { return connectedGlossaryKey(suggestion) == key; });
    if (found == listed.cend())
        return false;
    // Copied before the removal, because removeAt invalidates the iterator that points at it.
    const ConnectedGlossarySuggestion suggestion = *found;
    listed.removeAt(found - listed.cbegin());

    const QString vocabulary = connectedGlossaryVocabulary();
    std::optional<QString> refusal;
    // The general refusal rules run first. The comparison below then catches a term whose spelling
    // differs from a stored one but whose normalized form is the same.
    if (const std::optional<Glossary::AdditionRefusal> reason = Glossary::additionRefusal(suggestion.term, vocabulary))
        refusal = Glossary::additionRefusalMessage(*reason, suggestion.term);
    else {
        const QStringList terms = Glossary::terms(vocabulary);
        if (std::any_of(
                terms.cbegin(), terms.cend(), [&](const QString &term) { return normalizedGlossaryTerm(term) == key; }))
            refusal = u"\u201C"_s + text::trimmed(suggestion.term) + u"\u201D is already in your vocabulary."_s;
    }
    if (refusal) {
        // The list is published without the refused term, so the user is not offered it a second
        // time. The accepted count stays as it was.
        publish(m_context.connectedGlossarySuggestions, listed);
        publish(m_context.connectedGlossarySuggestionMessage, refusal);
        return false;
    }

    // Appends to the vocabulary read above. Nothing suspends between that read and this write, so
    // an edit made on the same thread can't slip in between and be overwritten.
    m_context.defaults.setString(glossaryKey, Glossary::appendingTerm(vocabulary, suggestion.term));
    publish(m_context.connectedGlossarySuggestions, listed);
    publish(m_context.connectedGlossaryAcceptedCount, m_context.connectedGlossaryAcceptedCount.value() + 1);
    publish(m_context.connectedGlossarySuggestionMessage,
        std::optional<QString>(m_context.isRecording()
                ? u"Added for the next recording; this call keeps its original engine dictionary."_s
                : u"Added to every transcription engine for the next recording."_s));
    recordGlossaryReview(
        { { u"action"_s, u"accepted"_s }, { u"term"_s, suggestion.term }, { u"appliesToActiveRecording"_s, false } });
    return true;
}

// Drops one suggestion and remembers its key, so that later runs and proposals leave the term out
// until the review is reset. An unknown key returns false and is not remembered, so the count
// moves only for terms that were really listed.
bool Grounding::rejectConnectedGlossarySuggestion(const QString &key)
{
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&](const ConnectedGlossarySuggestion &suggestion) { return connectedGlossaryKey(suggestion) == key; });
    if (found == listed.cend())
        return false;
    // Taken before removeAt, which ends the iterator's validity. The term is still needed for the
    // diagnostics record.
    const QString term = found->term;
    listed.removeAt(found - listed.cbegin());
    m_context.connectedGlossaryRejectedKeys.insert(key);
    publish(m_context.connectedGlossarySuggestions, listed);
    publish(m_context.connectedGlossaryRejectedCount, m_context.connectedGlossaryRejectedCount.value() + 1);
    recordGlossaryReview({ { u"action"_s, u"rejected"_s }, { u"term"_s, term } });
    return true;
}

void Grounding::recordGlossaryReview(const QVariantMap &fields) const
{
    // The terms are the user's own words: the call's diagnostics carry them, the system log never.
    if (!m_developerAids || !m_context.diagnostics)
        return;
    // The hook being set does not mean there is a call to record into: it may still return null.
    if (const std::shared_ptr<DevCallDiagnostics> diagnostics = m_context.diagnostics())
        diagnostics->record(u"connected_glossary_review"_s, fields);
}

void Grounding::rejectAllConnectedGlossarySuggestions()
{
    // A copy, so its size still counts the dismissed terms whatever is published below. With 3
    // rejected earlier and 5 listed, the count becomes 8. An empty list adds 0.
    const QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        m_context.connectedGlossaryRejectedKeys.insert(connectedGlossaryKey(suggestion));
    publish(m_context.connectedGlossaryRejectedCount,
        m_context.connectedGlossaryRejectedCount.value() + int(listed.size()));
    publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
}

// Returns the whole review to its starting state, including the rejected keys, so terms dismissed
// earlier may be offered again.
void Grounding::resetConnectedGlossarySuggestionReview()
{
    // Clearing the run ID and raising the generation makes a run in flight fail its next currency
    // check. Its finish step also sees a foreign ID, so it publishes nothing over the state set
    // here.
    m_context.connectedGlossaryActiveRunID.reset();
    ++m_context.connectedGlossaryGeneration;
    publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
    publish(m_glossaryMetrics, std::nullopt);
    publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
    publish(m_context.connectedGlossarySuggestionStatus,
        ConnectedGlossarySuggestionStatus(ConnectedGlossarySuggestionStatus::idle));
    m_context.connectedGlossaryRejectedKeys.clear();
    publish(m_context.connectedGlossaryAcceptedCount, 0);
    publish(m_context.connectedGlossaryRejectedCount, 0);
    m_glossaryCache.reset();
}

void Grounding::noteConnectedGlossaryManualEdit(const QString &vocabulary)
{
    // Dropped on each edit, even when there is nothing listed, so the next run reads the apps
    // again.
    m_glossaryCache.reset();
    // Typing with nothing to review costs no pass over the text.
    const QList<ConnectedGlossarySuggestion> &listed = m_context.connectedGlossarySuggestions.value();
    if (listed.isEmpty())
        return;
    // Only terms now present in the edited text are taken off the list. Deleting a term from the
    // vocabulary does not bring its suggestion back.
    QSet<QString> terms;
    for (const QString &term : Glossary::terms(vocabulary))
        terms.insert(normalizedGlossaryTerm(term));
    publish(m_context.connectedGlossarySuggestions, suggestionsWithoutTerms(listed, terms));
}

// Captures the account and the query now and spawns the run with them, so the run works for the
// account that asked and can notice when it is no longer the current one. Without an account
// nothing starts and no status is published.
void Grounding::startConnectedGlossarySuggestionGeneration()
{
    const std::optional<AccountOperationContext> account = m_context.captureAccount(true);
    if (!account)
        return;
    // Trimmed before it is cut, so leading spaces do not use up the 200 characters. A goal of
    // nothing but spaces becomes empty and takes the general query below.
    const QString goal = text::prefixCharacters(text::trimmed(m_context.callGoal()), glossaryQueryCharacters);
    ConnectedGlossaryRequestLease lease {
        goal.isEmpty() ? u"canonical project product people acronym API technical terminology"_s : goal, *account
    };
    m_tasks.spawn([this, lease = std::move(lease)](TaskContext context) -> QCoro::Task<void> {
        co_await generateConnectedGlossarySuggestions(std::move(context), std::move(lease));
    });
}

void Grounding::debugLoadConnectedGlossaryFixture(std::function<void(bool loaded)> onFinished)
{
    m_tasks.spawn([this, onFinished = std::move(onFinished)](TaskContext context) -> QCoro::Task<void> {
        // Taken before the load suspends. The owner may be gone when it resumes, and then the
        // callback is not called.
        const Alive self = alive();
        const bool loaded = co_await debugLoadConnectedGlossaryFixture(context);
        if (self && onFinished)
            onFinished(loaded);
    });
}

// One full run: check that it may start, try the cache, take a model lease, read the apps, have
// the service pick and rank terms, then publish. After each suspension it first asks whether the
// object still exists and then whether this run is still the current one. Only then may it change
// what the user sees.
QCoro::Task<void> Grounding::generateConnectedGlossarySuggestions(
    TaskContext context, ConnectedGlossaryRequestLease lease)
{
    using Status = ConnectedGlossarySuggestionStatus;
    // A second request during a run, or one whose account has changed, ends silently. The status
    // is left alone because it belongs to the run in progress or to the other account.
    if (!m_context.accountIsCurrent(lease.account, false)
        || m_context.connectedGlossarySuggestionStatus.value().kind == Status::loading)
        co_return;
    if (!m_context.assistant.useConnectedAppsInPrompts.value()) {
        publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
        publish(m_context.connectedGlossarySuggestionStatus,
            Status::makeUnavailable(u"Connected-app context is off. Enable it before finding terms."_s));
        co_return;
    }
    if (connectedGlossarySourceCount() < 1) {
        publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
        publish(m_context.connectedGlossarySuggestionStatus,
            Status::makeUnavailable(u"Connect at least one readable app before finding terms."_s));
        co_return;
    }

    const QString vocabulary = connectedGlossaryVocabulary();
    constexpr bool useFastModel = true;
    // Kept in the order the terms are returned. Together with the query they enter the cache key,
    // so accepting a term makes the next request miss the cache.
    QStringList glossaryKeys;
    for (const QString &term : Glossary::terms(vocabulary))
        glossaryKeys.append(normalizedGlossaryTerm(term));
    // A run of another account, connector scope, set of connector tools or Google grant is never
    // reused: an app connected since then has not been read.
    const std::optional<GoogleWorkspaceActionLease> google = m_context.googleWorkspace.captureActionLease(false);
    const MCPConnectionManager *const connectors = m_context.connectorManager();
    // The fields are joined by a control character that ordinary text does not contain, so
    // neighbouring fields do not run together. The Google field is empty without a lease. With
    // generation 2 and grant revision 5 it reads 2:5.
    const QString cacheKey = QStringList { lease.account.accountScopeID.value_or(QString()),
        QString::number(lease.account.accountLifecycleRevision),
        QString::number(lease.account.mcpGroundingScope.value_or(0)),
        QString::number(connectors ? connectors->capabilityRevision.value() : 0),
        google ? QString::number(google->generation) + u':' + QString::number(google->grantLifecycleRevision)
               : QString(),
        lease.query, glossaryKeys.join(u'|'), useFastModel ? u"true"_s : u"false"_s }
                                 .join(QChar(0x1F));
    const QDateTime now = m_context.clock.now();
    // The second comparison matters when the clock has been set back. A cache stamped an hour
    // ahead gives an age of -3600 seconds, which would pass the first test and stay reusable for
    // over an hour.
    if (m_glossaryCache && m_glossaryCache->key == cacheKey && m_glossaryCache->at.secsTo(now) < glossaryCacheSeconds
        && m_glossaryCache->at <= now) {
        const QList<ConnectedGlossarySuggestion> reused
            = unreviewedSuggestions(m_glossaryCache->suggestions, vocabulary);
        // A copy is marked as cached, so the stored metrics keep describing the original run.
        ConnectedGlossarySuggestionMetrics metrics = m_glossaryCache->metrics;
        metrics.cached = true;
        publish(m_context.connectedGlossarySuggestions, reused);
        publish(m_glossaryMetrics, std::optional(metrics));
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"Reused suggestions from the last five minutes."_s));
        // Every cached term may have been dismissed since. The status then says empty, so it
        // agrees with the list just published.
        publish(m_context.connectedGlossarySuggestionStatus, Status(reused.isEmpty() ? Status::empty : Status::ready));
        co_return;
    }

    // The generation and the run ID together identify this run. A reset changes both, and a later
    // run replaces both.
    const int generation = ++m_context.connectedGlossaryGeneration;
    const QUuid runID = QUuid::createUuid();
    m_context.connectedGlossaryActiveRunID = runID;
    // No suspension lies between the loading check at the top and this line, so two requests on
    // the same thread can't both begin a run.
    publish(m_context.connectedGlossarySuggestionStatus, Status(Status::loading));
    publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
    // The list under review stays until the run publishes its own: a run that fails or is
    // superseded takes nothing from the user.
    publish(m_glossaryMetrics, std::nullopt);
    const Alive stillHere = alive();
    // Every way out of a begun run comes back through here: a still-loading run ends idle.
    const auto finish = [this, runID] {
        // Only the run that owns the ID may clean up. A terminal status has already cleared the
        // ID, so this leaves it alone. Call it only after the alive check, because it uses the
        // object.
        if (m_context.connectedGlossaryActiveRunID != runID)
            return;
        m_context.connectedGlossaryActiveRunID.reset();
        if (m_context.connectedGlossarySuggestionStatus.value().kind == Status::loading)
            publish(m_context.connectedGlossarySuggestionStatus, Status(Status::idle));
    };
    // Empty until the capture below succeeds. The currency check holds it by reference, so it
    // starts testing the lease as soon as there is one.
    std::optional<AccountBoundModelLease> modelLease;
    const auto current = [&] {
        return m_context.connectedGlossaryGeneration == generation && m_context.connectedGlossaryActiveRunID == runID
            && !context.isCancelled() && m_context.accountIsCurrent(lease.account, false)
            && (!modelLease || m_context.modelLeaseIsCurrent(*modelLease));
    };

    try {
        if (m_context.beforeGlossaryModelLeaseCapture)
            co_await m_context.beforeGlossaryModelLeaseCapture();
        // The object may have been destroyed during the wait, so this check comes before any
        // member is used, even before finish.
        if (!stillHere)
            co_return;
        if (m_context.captureModelLease)
            modelLease = co_await m_context.captureModelLease(context, lease.account);
        if (!stillHere)
            co_return;
        // Without a lease there is no model to rank with. The run then ends idle, with no message
        // and with the earlier list untouched.
        if (!modelLease || !current() || !m_context.accountIsCurrent(lease.account, true)) {
            finish();
            co_return;
        }
    } catch (const CancellationError &) {
        if (stillHere)
            finish();
        // Rethrown after the cleanup so that the task itself ends as cancelled, not as completed.
        throw;
    }

    QList<GroundingSnippet> excerpts;
    try {
        // The reader lambda is not a coroutine itself. It passes its captured account and query by
        // value into readGlossarySources, whose own frame then holds them while it is suspended.
        excerpts = co_await ConnectedGlossarySuggestionService::loadSources(context, m_context.sleeper,
            glossarySourceDeadlineSeconds, [this, account = lease.account, query = lease.query](TaskContext read) {
                return readGlossarySources(std::move(read), account, query);
            });
    } catch (const CancellationError &) {
        if (stillHere)
            finish();
        throw;
    } catch (...) {
        if (!stillHere)
            co_return;
        // Must be taken inside the handler, where the exception is still the current one. The user
        // sees a description of it, while the log gets only its type.
        const std::exception_ptr failure = std::current_exception();
        if (current()) {
            // Cleared before the failed status is published, so the finish call below finds no
            // matching ID and can't turn the failure into idle.
            m_context.connectedGlossaryActiveRunID.reset();
            publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
            publish(m_context.connectedGlossarySuggestionStatus,
                Status::makeFailed(userErrorDescription(failure, u"The connected apps could not be read."_s)));
            qCInfo(Log::general, "event=connected_glossary_failed error=%s", errorTypeName(failure).constData());
        }
        finish();
        co_return;
    }
    if (!stillHere)
        co_return;
    // The read may succeed after a reset, a cancellation or a change of account. Its excerpts are
    // then dropped unseen.
    if (!current()) {
        finish();
        co_return;
    }
    // Unlike a failure, this is a completed run with an answer, so it replaces the earlier list
    // with an empty one. It is not cached, and the next request reads the apps again.
    if (excerpts.isEmpty()) {
        m_context.connectedGlossaryActiveRunID.reset();
        publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"Connected apps returned no names or technical terms to review."_s));
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::empty));
        co_return;
    }

    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    // The ranker and the prepared-request callback run inside the service, so each tests this
    // token before it touches the object. Being weak, it does not extend the life of what it
    // watches.
    const std::weak_ptr<const bool> token = alive().token;
    ConnectedGlossarySuggestionService::Ranker ranker
        = [this, token, model, lease = *modelLease, account = lease.account](
              TaskContext call, QString system, QString user, int outputTokens) -> QCoro::Task<QString> {
        // Stopping by exception, not by returning an empty string, keeps an ended run from looking
        // like a model that answered with nothing.
        if (token.expired())
            throw CancellationError();
        if (m_context.beforeGlossaryRankerTransport)
            co_await m_context.beforeGlossaryRankerTransport();
        // Checked again because the hook above may have suspended, and both the object and the
        // lease can end in that time.
        if (token.expired() || !m_context.modelLeaseIsCurrent(lease))
            throw CancellationError();
        const std::shared_ptr<LLMGateway> gateway = m_context.accountModel(lease, account);
        if (!gateway)
            throw CancellationError();
        // The empty callback ignores the partial text. Only the complete reply is returned to the
        // service.
        co_return co_await gateway->streamChat(
            std::move(call), std::move(system), std::move(user), model, outputTokens, [](const QString &) {});
    };
    const auto onPrepared
        = [this, token, modelID = model.id](const ConnectedGlossarySuggestionService::PreparedRequest &request) {
              // The prompts hold what the apps returned: they are written in developer builds only.
              if (token.expired() || !m_developerAids || !m_context.diagnostics)
                  return;
              const std::shared_ptr<DevCallDiagnostics> diagnostics = m_context.diagnostics();
              if (!diagnostics)
                  return;
              // Characters of both prompts together. The token estimate below is a quarter of
              // this, rounded up: 401 characters give 404 / 4 = 101.
              const qsizetype promptChars = text::characterCount(request.system) + text::characterCount(request.user);
              diagnostics->record(u"connected_glossary_request"_s,
                  { { u"model"_s, modelID }, { u"system"_s, request.system }, { u"user"_s, request.user },
                      { u"sourceCount"_s, request.sourceCount }, { u"groundingChars"_s, request.groundingChars },
                      { u"promptChars"_s, qint64(promptChars) },
                      { u"estimatedInputTokens"_s, qint64((promptChars + 3) / 4) }, { u"transcriptCharsSent"_s, 0 } });
          };
    // The current vocabulary and the rejected keys go in with the excerpts, so the service knows
    // what the user already has or has refused.
    const std::optional<ConnectedGlossarySuggestionService::Generation> result
        = co_await ConnectedGlossarySuggestionService::generate(context, m_context.sleeper, excerpts, vocabulary,
            m_context.connectedGlossaryRejectedKeys, model, useFastModel, std::move(ranker), onPrepared,
            glossaryModelDeadlineSeconds);
    if (!stillHere)
        co_return;
    if (!current()) {
        finish();
        co_return;
    }
    // From here on the run counts as finished. The ID is cleared before either final status is
    // published.
    m_context.connectedGlossaryActiveRunID.reset();
    // No result and a result without suggestions are shown alike. Neither is cached.
    if (!result || result->suggestions.isEmpty()) {
        publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"No new terms were found beyond your current dictionary."_s));
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::empty));
        co_return;
    }
    publish(m_context.connectedGlossarySuggestions, result->suggestions);
    publish(m_context.glossaryReviewPending, false);
    publish(m_glossaryMetrics, std::optional(result->metrics));
    publish(m_context.connectedGlossarySuggestionMessage, result->fallbackMessage);
    publish(m_context.connectedGlossarySuggestionStatus, Status(Status::ready));
    // Stamped with the time taken before the apps were read, so the five minutes count from the
    // start of the run. A run that took 20 seconds can be reused for about 280 more.
    m_glossaryCache = GlossaryRunCache { cacheKey, now, result->suggestions, result->metrics };
    // Counts, the model and the ranking only: the terms stay out of the system log.
    qCInfo(Log::general,
        "event=connected_glossary_ready sources=%d grounding_chars=%d prompt_tokens=%d model=%s ranking=%s",
        result->metrics.sourceCount, result->metrics.groundingChars, result->metrics.estimatedInputTokens,
        qUtf8Printable(result->metrics.modelID),
        qUtf8Printable(ConnectedGlossarySuggestionMetrics::rankingName(result->metrics.ranking)));
    // The condition groups as both tests together before the question mark, so the hook is called
    // only in developer builds and only when it is set.
    if (const std::shared_ptr<DevCallDiagnostics> diagnostics
        = m_developerAids && m_context.diagnostics ? m_context.diagnostics() : nullptr) {
        QVariantList suggestions;
        for (const ConnectedGlossarySuggestion &suggestion : result->suggestions)
            suggestions.append(QVariantMap { { u"term"_s, suggestion.term }, { u"reason"_s, suggestion.reason },
                { u"sources"_s, suggestion.sources } });
        diagnostics->record(u"connected_glossary_terminal"_s,
            { { u"outcome"_s, u"ready"_s }, { u"suggestions"_s, suggestions },
                { u"ranking"_s, ConnectedGlossarySuggestionMetrics::rankingName(result->metrics.ranking) } });
    }
}

// Collects the excerpts of one run, connectors first and Google for the places left over. An ended
// account or a cancellation found at the start throws. An account that changes during a read gives
// an empty list, and the caller's own account check then ends the run before that list could be
// taken for an answer.
QCoro::Task<QList<GroundingSnippet>> Grounding::readGlossarySources(
    TaskContext context, AccountOperationContext account, QString query)
{
    if (m_context.beforeGlossarySourceTransport)
        co_await m_context.beforeGlossarySourceTransport();
    if (context.isCancelled() || !m_context.accountIsCurrent(account, true))
        throw CancellationError();
    if (m_context.connectedGlossarySources)
        co_return co_await m_context.connectedGlossarySources(context);
    const Alive self = alive();
    // Captured before the connectors are read, so that a grant which ends during that wait can be
    // noticed afterwards.
    const std::optional<GoogleWorkspaceActionLease> googleLease = m_context.googleWorkspace.captureActionLease(true);
    QList<GroundingSnippet> excerpts;
    if (MCPConnectionManager *const connectors = m_context.connectorManager()) {
        const GroundingRound round = co_await connectors->groundingSnippets(
            context, query, std::nullopt, true, glossarySourceCharacters, glossarySourceLimit, account.mcpAccountLease);
        // The alive check comes first because the account check reads a member.
        if (!self || !m_context.accountIsCurrent(account, false))
            co_return {};
        excerpts = round.snippets;
    }
    const QList<GoogleService> google = m_context.googleWorkspace.groundingServices();
    if (excerpts.size() < glossarySourceLimit && !google.isEmpty() && googleLease) {
        // A grant that ended while the apps were read takes their excerpts with it.
        if (!m_context.googleWorkspace.isActionCurrent(*googleLease))
            co_return {};
        // Google services are asked only for the places still free. If the connectors gave 1
        // excerpt of 3, the first 2 services are asked. If they gave 3, Google is not read at all.
        const QList<GoogleService> asked = google.mid(0, glossarySourceLimit - excerpts.size());
        const GroundingRound round = co_await googleGroundingSnippets(
            context, QSet<GoogleService>(asked.cbegin(), asked.cend()), query, glossarySourceCharacters, googleLease);
        if (!self || !m_context.accountIsCurrent(account, false))
            co_return {};
        excerpts.append(round.snippets);
    }
    co_return excerpts;
}

// Fills the review from two invented excerpts, for developer builds. It takes no account or model
// lease and leaves the run ID, the generation and the cache as they are. The result is true only
// if something was left to review, so terms already in the vocabulary or rejected can make it
// false.
QCoro::Task<bool> Grounding::debugLoadConnectedGlossaryFixture(TaskContext context)
{
    if (!m_developerAids)
        co_return false;
    const auto synthetic = [this](const QString &server, const QString &text) {
        GroundingSnippet snippet;
        snippet.id = QUuid::createUuid();
        snippet.retrievedAt = m_context.clock.now();
        snippet.serverName = server;
        snippet.toolName = u"fixture"_s;
        snippet.text = text;
        return snippet;
    };
    const QList<GroundingSnippet> snippets {
        synthetic(u"Synthetic Notion"_s, u"Project Falcon runs on Kubernetes with OpenTelemetry and SLO-99.95."_s),
        synthetic(u"Synthetic Linear"_s, u"Merrowyn owns Project Falcon; the RAG API is called VectorBridge."_s),
    };
    const LLMModel model
        = LLMCatalog::fastAudit(Config::selectedModel(m_context.defaults), Config::llmViaBackend(), m_context.defaults);
    const Alive stillHere = alive();
    // No ranker and no request callback are passed, and the fast-model flag is off, so this class
    // sends nothing to a model here.
    const std::optional<ConnectedGlossarySuggestionService::Generation> result
        = co_await ConnectedGlossarySuggestionService::generate(context, m_context.sleeper, snippets,
            connectedGlossaryVocabulary(), m_context.connectedGlossaryRejectedKeys, model, false, {}, {},
            glossaryModelDeadlineSeconds);
    if (!stillHere || !result)
        co_return false;
    publish(m_context.connectedGlossarySuggestions, result->suggestions);
    publish(m_glossaryMetrics, std::optional(result->metrics));
    publish(m_context.connectedGlossarySuggestionMessage,
        std::optional<QString>(u"Synthetic connected-app fixture ready for review."_s));
    publish(m_context.connectedGlossarySuggestionStatus,
        ConnectedGlossarySuggestionStatus(result->suggestions.isEmpty() ? ConnectedGlossarySuggestionStatus::empty
                                                                        : ConnectedGlossarySuggestionStatus::ready));
    co_return !result->suggestions.isEmpty();
}

} // namespace velmora::appstate
