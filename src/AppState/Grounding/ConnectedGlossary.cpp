// The connected glossary review: terms found in the connected apps' excerpts, offered for the
// user to add to the transcription vocabulary or dismiss.

#include "Grounding.h"

#include "AppState/AppStateAssistantState.h"
#include "AppState/AppStateContextState.h"
#include "AppState/GoogleWorkspace/GoogleWorkspace.h"
#include "AppState/StoreRules/ContextRules.h"
#include "Config/Log.h"
#include "Integrations/TeamConnectors.h"
#include "MCP/MCPConnectionManager.h"
#include "Models/Glossary.h"
#include "Models/GlossaryAddition.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"

#include <QRegularExpression>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

const QString glossaryKey = u"transcription.glossary"_s;
constexpr qsizetype glossaryQueryCharacters = 200;
constexpr qsizetype glossaryExcerptCount = 3;
constexpr qsizetype glossaryExcerptCharacters = 4000;
constexpr qsizetype glossarySuggestionLimit = 12;
constexpr qint64 glossaryCacheSeconds = 300;

// What a run found of one term: its first spelling, how it looks, how often and where.
struct GlossaryCandidate
{
    QString term;
    bool acronym = false;
    bool mixedCase = false;
    int occurrences = 0;
    QStringList sources;
};

// Words that are names or technical terms by their shape: acronyms (two or more capitals or
// capitals with digits), mixed case inside a word, or capitalised words met at least twice.
QList<GlossaryCandidate> glossaryCandidates(const QList<GroundingSnippet> &snippets)
{
    static const QRegularExpression word(
        u"[\\p{L}\\p{N}][\\p{L}\\p{N}_\\-]*[\\p{L}\\p{N}]"_s, QRegularExpression::UseUnicodePropertiesOption);
    QList<GlossaryCandidate> candidates;
    QHash<QString, qsizetype> byKey;
    for (const GroundingSnippet &snippet : snippets) {
        QRegularExpressionMatchIterator it = word.globalMatch(snippet.text);
        while (it.hasNext()) {
            const QString token = it.next().captured();
            if (!token.at(0).isUpper())
                continue;
            const qsizetype upper = std::count_if(token.cbegin(), token.cend(), [](QChar c) { return c.isUpper(); });
            const bool digits = std::any_of(token.cbegin(), token.cend(), [](QChar c) { return c.isDigit(); });
            const bool acronym = upper >= 2 && upper + (digits ? 1 : 0) >= token.size() / 2 + 1;
            const bool mixedCase = !acronym && upper >= 2;
            const QString key = Grounding::connectedGlossaryKey({ {}, token, {}, {} });
            qsizetype index = byKey.value(key, -1);
            if (index < 0) {
                index = candidates.size();
                byKey.insert(key, index);
                candidates.append(GlossaryCandidate { token, acronym, mixedCase, 0, {} });
            }
            GlossaryCandidate &candidate = candidates[index];
            ++candidate.occurrences;
            if (!snippet.serverName.isEmpty() && !candidate.sources.contains(snippet.serverName))
                candidate.sources.append(snippet.serverName);
        }
    }
    QList<GlossaryCandidate> kept;
    for (const GlossaryCandidate &candidate : std::as_const(candidates))
        if (candidate.acronym || candidate.mixedCase || candidate.occurrences >= 2)
            kept.append(candidate);
    // The most telling first: shape, then how often it came up; ties keep reading order.
    std::stable_sort(kept.begin(), kept.end(), [](const GlossaryCandidate &a, const GlossaryCandidate &b) {
        const int rankA = (a.acronym || a.mixedCase) ? 1 : 0;
        const int rankB = (b.acronym || b.mixedCase) ? 1 : 0;
        if (rankA != rankB)
            return rankA > rankB;
        return a.occurrences > b.occurrences;
    });
    return kept;
}

QString candidateReason(const GlossaryCandidate &candidate)
{
    if (candidate.acronym)
        return u"Acronym the recognizer may spell out or mishear"_s;
    if (candidate.mixedCase)
        return u"Product or project name with unusual capitalisation"_s;
    return u"Name that comes up "_s + QString::number(candidate.occurrences) + u" times in your apps"_s;
}

} // namespace

QString Grounding::connectedGlossaryKey(const ConnectedGlossarySuggestion &suggestion)
{
    return normalizedGlossaryTerm(suggestion.term);
}

int Grounding::connectedGlossarySourceCount() const
{
    if (m_context.connectedGlossarySources)
        return 1;
    const MCPConnectionManager *const manager = m_context.connectorManager();
    const qsizetype servers = manager ? manager->researchableServers().size() : 0;
    const qsizetype google = m_context.googleWorkspace.groundingServices().size();
    const qsizetype team = m_context.teamServices.value_or(TeamConnectors::configured()).size();
    return int(servers + google + team);
}

bool Grounding::canGenerateConnectedGlossarySuggestions() const
{
    return m_context.assistant.useConnectedAppsInPrompts.value() && connectedGlossarySourceCount() >= 1
        && m_context.connectedGlossarySuggestionStatus.value().kind != ConnectedGlossarySuggestionStatus::loading;
}

QString Grounding::connectedGlossaryVocabulary() const
{
    return m_context.defaults.string(glossaryKey).value_or(QString());
}

QList<ConnectedGlossarySuggestion> Grounding::unreviewedSuggestions(
    const QList<ConnectedGlossarySuggestion> &suggestions, const QString &vocabulary) const
{
    QSet<QString> known = m_context.connectedGlossaryRejectedKeys;
    for (const QString &term : Glossary::terms(vocabulary))
        known.insert(normalizedGlossaryTerm(term));
    return suggestionsWithoutTerms(suggestions, known);
}

bool Grounding::acceptConnectedGlossarySuggestion(const QString &key)
{
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&](const ConnectedGlossarySuggestion &suggestion) { return connectedGlossaryKey(suggestion) == key; });
    if (found == listed.cend())
        return false;
    const ConnectedGlossarySuggestion suggestion = *found;
    listed.removeAt(found - listed.cbegin());

    const QString vocabulary = connectedGlossaryVocabulary();
    std::optional<QString> refusal;
    if (const std::optional<Glossary::AdditionRefusal> reason = Glossary::additionRefusal(suggestion.term, vocabulary))
        refusal = Glossary::additionRefusalMessage(*reason, suggestion.term);
    else {
        const QStringList terms = Glossary::terms(vocabulary);
        if (std::any_of(
                terms.cbegin(), terms.cend(), [&](const QString &term) { return normalizedGlossaryTerm(term) == key; }))
            refusal = u"\u201C"_s + text::trimmed(suggestion.term) + u"\u201D is already in your vocabulary."_s;
    }
    if (refusal) {
        publish(m_context.connectedGlossarySuggestions, listed);
        publish(m_context.connectedGlossarySuggestionMessage, refusal);
        return false;
    }

    m_context.defaults.setString(glossaryKey, Glossary::appendingTerm(vocabulary, suggestion.term));
    publish(m_context.connectedGlossarySuggestions, listed);
    publish(m_context.connectedGlossaryAcceptedCount, m_context.connectedGlossaryAcceptedCount.value() + 1);
    publish(m_context.connectedGlossarySuggestionMessage,
        std::optional<QString>(m_context.isRecording()
                ? u"Added for the next recording; this call keeps its original engine dictionary."_s
                : u"Added to every transcription engine for the next recording."_s));
    qCInfo(Log::transcribe, "event=connected_glossary_review action=accepted term=%s appliesToActiveRecording=false",
        qUtf8Printable(suggestion.term));
    return true;
}

bool Grounding::rejectConnectedGlossarySuggestion(const QString &key)
{
    QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    const auto found = std::find_if(listed.cbegin(), listed.cend(),
        [&](const ConnectedGlossarySuggestion &suggestion) { return connectedGlossaryKey(suggestion) == key; });
    if (found == listed.cend())
        return false;
    const QString term = found->term;
    listed.removeAt(found - listed.cbegin());
    m_context.connectedGlossaryRejectedKeys.insert(key);
    publish(m_context.connectedGlossarySuggestions, listed);
    publish(m_context.connectedGlossaryRejectedCount, m_context.connectedGlossaryRejectedCount.value() + 1);
    qCInfo(Log::transcribe, "event=connected_glossary_review action=rejected term=%s", qUtf8Printable(term));
    return true;
}

void Grounding::rejectAllConnectedGlossarySuggestions()
{
    const QList<ConnectedGlossarySuggestion> listed = m_context.connectedGlossarySuggestions.value();
    for (const ConnectedGlossarySuggestion &suggestion : listed)
        m_context.connectedGlossaryRejectedKeys.insert(connectedGlossaryKey(suggestion));
    publish(m_context.connectedGlossaryRejectedCount,
        m_context.connectedGlossaryRejectedCount.value() + int(listed.size()));
    publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
}

void Grounding::noteConnectedGlossaryManualEdit(const QString &vocabulary)
{
    m_glossaryCache.reset();
    // Typing with nothing to review costs no pass over the text.
    const QList<ConnectedGlossarySuggestion> &listed = m_context.connectedGlossarySuggestions.value();
    if (listed.isEmpty())
        return;
    QSet<QString> terms;
    for (const QString &term : Glossary::terms(vocabulary))
        terms.insert(normalizedGlossaryTerm(term));
    publish(m_context.connectedGlossarySuggestions, suggestionsWithoutTerms(listed, terms));
}

void Grounding::startConnectedGlossarySuggestionGeneration()
{
    const std::optional<AccountOperationContext> account = m_context.captureAccount(true);
    if (!account)
        return;
    const QString goal = text::prefixCharacters(text::trimmed(m_context.callGoal()), glossaryQueryCharacters);
    ConnectedGlossaryRequestLease lease {
        goal.isEmpty() ? u"canonical project product people acronym API technical terminology"_s : goal, *account
    };
    m_tasks.spawn([this, lease = std::move(lease)](TaskContext context) -> QCoro::Task<void> {
        co_await generateConnectedGlossarySuggestions(std::move(context), std::move(lease));
    });
}

QCoro::Task<void> Grounding::generateConnectedGlossarySuggestions(
    TaskContext context, ConnectedGlossaryRequestLease lease)
{
    using Status = ConnectedGlossarySuggestionStatus;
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
    // Ranking is local: no model is asked, so the model flag of the key is constant.
    const QString cacheKey = lease.query + QChar(0x1F) + vocabulary + QChar(0x1F) + u"local"_s;
    const QDateTime now = m_context.clock.now();
    if (m_glossaryCache && m_glossaryCache->key == cacheKey && m_glossaryCache->at.secsTo(now) < glossaryCacheSeconds
        && m_glossaryCache->at <= now) {
        const QList<ConnectedGlossarySuggestion> reused
            = unreviewedSuggestions(m_glossaryCache->suggestions, vocabulary);
        ConnectedGlossarySuggestionMetrics metrics = m_glossaryCache->metrics;
        metrics.cached = true;
        publish(m_context.connectedGlossarySuggestions, reused);
        publish(m_glossaryMetrics, std::optional(metrics));
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"Reused suggestions from the last five minutes."_s));
        publish(m_context.connectedGlossarySuggestionStatus, Status(reused.isEmpty() ? Status::empty : Status::ready));
        co_return;
    }

    const QUuid runID = QUuid::createUuid();
    m_context.connectedGlossaryActiveRunID = runID;
    publish(m_context.connectedGlossarySuggestionStatus, Status(Status::loading));
    publish(m_context.connectedGlossarySuggestionMessage, std::nullopt);
    publish(m_context.connectedGlossarySuggestions, QList<ConnectedGlossarySuggestion>());
    publish(m_glossaryMetrics, std::nullopt);
    const Alive stillHere = alive();
    const auto finish = [this, runID] {
        if (m_context.connectedGlossaryActiveRunID == runID)
            m_context.connectedGlossaryActiveRunID.reset();
    };

    QList<GroundingSnippet> excerpts;
    try {
        if (m_context.connectedGlossarySources) {
            excerpts = co_await m_context.connectedGlossarySources(context);
        } else {
            // Without injected sources, the excerpts the grounding read from the apps lately.
            for (const GroundingCacheEntry &entry : std::as_const(m_cache))
                excerpts.append(entry.snippets);
        }
    } catch (const CancellationError &) {
        if (stillHere)
            finish();
        throw;
    } catch (...) {
        if (!stillHere)
            co_return;
        finish();
        publish(m_context.connectedGlossarySuggestionStatus,
            Status::makeFailed(
                userErrorDescription(std::current_exception(), u"The connected apps could not be read."_s)));
        co_return;
    }
    if (!stillHere || context.isCancelled())
        co_return;
    if (m_context.connectedGlossaryActiveRunID != runID || !m_context.accountIsCurrent(lease.account, false)) {
        finish();
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::idle));
        co_return;
    }
    finish();

    if (excerpts.size() > glossaryExcerptCount)
        excerpts.resize(glossaryExcerptCount);
    ConnectedGlossarySuggestionMetrics metrics;
    QSet<QString> sourceNames;
    for (GroundingSnippet &excerpt : excerpts) {
        excerpt.text = text::prefixCharacters(excerpt.text, glossaryExcerptCharacters);
        metrics.groundingChars += int(excerpt.text.size());
        sourceNames.insert(excerpt.serverName);
    }
    metrics.sourceCount = int(sourceNames.size());
    metrics.estimatedInputTokens = (metrics.groundingChars + 3) / 4;
    metrics.ranking = ConnectedGlossarySuggestionMetrics::Ranking::localOnly;

    const QList<GlossaryCandidate> candidates = glossaryCandidates(excerpts);
    QList<ConnectedGlossarySuggestion> found;
    for (const GlossaryCandidate &candidate : candidates)
        found.append({ QUuid::createUuid(), candidate.term, candidateReason(candidate), candidate.sources });
    const QList<ConnectedGlossarySuggestion> fresh
        = unreviewedSuggestions(found, vocabulary).mid(0, glossarySuggestionLimit);
    m_glossaryCache = GlossaryRunCache { cacheKey, now, fresh, metrics };
    publish(m_glossaryMetrics, std::optional(metrics));
    if (candidates.isEmpty()) {
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"Connected apps returned no names or technical terms to review."_s));
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::empty));
    } else if (fresh.isEmpty()) {
        publish(m_context.connectedGlossarySuggestionMessage,
            std::optional<QString>(u"No new terms were found beyond your current dictionary."_s));
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::empty));
    } else {
        publish(m_context.connectedGlossarySuggestions, fresh);
        publish(m_context.connectedGlossarySuggestionStatus, Status(Status::ready));
    }
}

} // namespace velmora::appstate
