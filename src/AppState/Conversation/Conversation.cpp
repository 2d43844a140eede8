// The one live answer: how it begins, is set aside, stopped and ended, how finished exchanges
// enter the call's history, and the read-only views of the conversation for prompts and the
// clipboard.

#include "Conversation.h"

#include "AI/FullContextRequest.h"
#include "AI/SystemInstructions.h"
#include "AppState/AnswerActions/AnswerActions.h"
#include "AppState/AnswerRefinement/AnswerRefinement.h"
#include "AppState/Composer/Composer.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/Research/Research.h"
#include "AppState/TranscriptLines.h"
#include "Config/Config.h"
#include "Config/Log.h"
#include "Context/LiveHistoryContextService.h"
#include "Dev/DevCallDiagnostics.h"
#include "Platform/Async/Clock.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/TestHost.h"
#include "Platform/Text/UnicodeText.h"

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace velmora::appstate {

namespace {

// Carries the single live answer from its start to its end and renders the conversation as text.
// Starting an answer first archives the previous one into history; ending one writes a record into
// evidence, so the two lists are filled at different moments, and both keep the newest 20 entries.
// Superseding ends the answer before its run is dropped. A transcript listener extends or discards
// a cached text, whose revision decides whether the next reader must rebuild it. Prompt views cut
// that text to a cap, or to a larger limit when full context is granted.
constexpr qsizetype maxKeptExchanges = 20;
// The least that is asked for as recent transcript beside a digest, even when the digest has used
// up the cap.
constexpr qsizetype minimumRecentTranscriptCharacters = 2000;

double secondsSince1970(const QDateTime &at)
{
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

// Relies on new entries being appended at the end: of 23 exchanges the first 3 go, and a list of
// 20 or fewer is left alone.
void keepNewest(QList<AIExchange> &exchanges)
{
    if (exchanges.size() > maxKeptExchanges)
        exchanges.remove(0, exchanges.size() - maxKeptExchanges);
}

// Used by the cache rebuild, its extension and the tail, so a line reads the same in all of them.
QString transcriptTextLine(const TranscriptEntry &entry)
{
    return u"["_s + entry.source().rawValue() + u"] "_s + entry.text();
}

// Gives "orchestrated" both when there is no model id and when the catalog does not list it.
QString providerOfModel(const std::optional<QString> &modelID, const UserDefaults &defaults)
{
    if (modelID)
        for (const LLMModel &model : LLMCatalog::all(defaults))
            if (model.id == *modelID)
                return model.provider.rawValue();
    return u"orchestrated"_s;
}

} // namespace

Conversation::Conversation(ConversationContext context)
    : m_context(std::move(context))
{
    // The callback captures this, so the object must stay at its address for as long as it
    // listens.
    m_transcriptListener
        = m_context.transcript.listen([this](const TranscriptEdit &edit) { extendTranscriptText(edit); });
}

void Conversation::extendTranscriptText(const TranscriptEdit &edit)
{
    // Lines admitted at the end extend a text built just before them; any other edit rebuilds it
    // at the next read. A carriage return before the new line feed would join it into one
    // character, so that text is rebuilt too.
    const TranscriptLines &transcript = m_context.transcript;
    // The inserted block has to end at the new end of the transcript and bring a line for every
    // row. In a transcript now 12 long, first 10 with count 2 is an append, while first 9 with
    // count 2 is not.
    const bool appended = edit.kind == TranscriptEdit::Kind::inserted && edit.first + edit.count == transcript.size()
        && edit.lines.size() == edit.count;
    // The cached text must be exactly one revision behind. A larger gap means another edit is not
    // in it, and extending would lose that edit.
    if (!m_transcriptText || !appended || m_transcriptText->revision + 1 != transcript.revision()
        || m_transcriptText->text.endsWith(u'\r')) {
        m_transcriptText.reset();
        return;
    }
    TranscriptTextCache &cache = *m_transcriptText;
    for (qsizetype row = 0; row < edit.lines.size(); ++row) {
        // Only the transcript's very first line has no line feed before it. This must match the
        // join of a full rebuild, or the text would depend on how it was built.
        if (edit.first + row > 0) {
            cache.text += u'\n';
            ++cache.characters;
        }
        const QString line = transcriptTextLine(edit.lines.at(row));
        cache.text += line;
        cache.characters += text::characterCount(line);
    }
    // Marks the text as current, so the next read returns it without a rebuild.
    cache.revision = transcript.revision();
}

Conversation::~Conversation() = default;

// MARK: The live answer's lifecycle

void Conversation::recordCallDiagnostic(const QString &event, const QVariantMap &fields)
{
    const std::shared_ptr<DevCallDiagnostics> &diagnostics = m_context.diagnostics;
    if (!diagnostics)
        return;
    std::lock_guard guard(diagnostics->lock);
    diagnostics->appendLocked(event, fields);
}

// The order matters: archiveLiveExchange reads the live answer that start then replaces, so
// running it later would archive the new question instead of the finished exchange. The old
// failure is cleared so that it does not stand beside the new answer.
void Conversation::beginAssistantAnswer(const QString &prompt, const std::optional<QString> &promptID,
    const std::optional<QString> &echo, const QUuid &id, const QDateTime &promptedAt,
    const std::optional<QString> &modelSelectionID)
{
    supersedePendingClarification();
    archiveLiveExchange();
    m_context.liveAnswer.start(prompt, promptID, echo, id, promptedAt, modelSelectionID);
    m_context.setFailure(std::nullopt);

    // Prompts are user text: the diagnostics keep only their private digest.
    const LiveAnswerValue &started = m_context.liveAnswer.answer().value();
    recordCallDiagnostic(u"assistant_prompt"_s,
        { { u"exchange"_s, id.toString(QUuid::WithoutBraces) }, { u"promptID"_s, promptID.value_or(u"freeform"_s) },
            { u"prompt"_s, Log::privateValue(started.prompt) }, { u"model"_s, started.modelID.value_or(u"unknown"_s) },
            { u"promptedAt"_s, secondsSince1970(promptedAt) } });
}

// Empties the visible answer for a run without archiving or ending the exchange. Streaming is
// switched on last, when the old text and offers are gone and the research session is in place.
void Conversation::resetAnswerSurfaceForRun(std::shared_ptr<PromptResearchSession> session)
{
    LiveAnswer &live = m_context.liveAnswer;
    live.stopFollowUps();
    live.carryFollowUpPrompts();
    m_context.answerActions.clearOffers();
    live.setText(QString());
    // The research session belongs to this answer from here on.
    m_context.research.setSession(std::move(session));
    live.setStreaming(true);
}

void Conversation::supersedePendingClarification()
{
    m_context.composer.supersedeClarification();
}

// History stays untouched when there is nothing live or the record is not archivable. There is no
// check by id, so calling this twice for the same live answer would add it twice.
void Conversation::archiveLiveExchange()
{
    const std::optional<AIExchange> record = liveExchangeRecord();
    if (!record || !record->isArchivable())
        return;
    QList<AIExchange> history = m_context.history.value();
    history.append(*record);
    keepNewest(history);
    m_context.setHistory(std::move(history));
}

std::optional<AIExchange> Conversation::liveExchangeRecord() const
{
    AIExchange exchange;
    const LiveAnswerValue &live = m_context.liveAnswer.answer().value();
    // An id alone is enough for a record; without one, a prompt or some text that is more than
    // white space is needed.
    if (!live.id && live.prompt.trimmed().isEmpty() && live.text.trimmed().isEmpty())
        return std::nullopt;
    // An answer without an id gets a new one at each call, so two records of it do not share an
    // id.
    exchange.id = live.id.value_or(QUuid::createUuid());
    exchange.prompt = live.prompt.trimmed();
    exchange.answer = live.text.trimmed();
    // The moment the record is made; promptedAt and completedAt keep the answer's own times.
    exchange.at = m_context.clock.now();
    exchange.promptedAt = live.startedAt;
    exchange.promptID = live.promptID;
    exchange.echo = live.echo;
    exchange.completedAt = live.completedAt;
    exchange.status = live.status.value_or(AIExchangeStatus::succeeded);
    exchange.followUpPrompts = m_context.liveAnswer.followUpPrompts().value();
    exchange.answerActions = m_context.answerActions.actions().value();
    exchange.activity = m_context.liveAnswer.currentActivity();
    return exchange;
}

// Open steps are closed before the answer is ended because the evidence record takes the current
// activity and would otherwise show them unfinished. The run is dropped only after that record is
// written, and streaming is switched off after it has been read.
void Conversation::supersedeActiveAI(AIExchangeStatus status, const QDateTime &at)
{
    LiveAnswer &live = m_context.liveAnswer;
    m_context.research.cancelRetry();
    if (live.streaming().value())
        live.closeInterruptedSteps();
    terminalizeAssistantAnswer(status, at);
    live.supersedeRun();
    m_context.factCheck.endRun();
    live.setStreaming(false);
    live.setStage(std::nullopt);
}

void Conversation::terminalizeAssistantAnswer(std::optional<AIExchangeStatus> status, const QDateTime &at)
{
    // LiveAnswer decides whether there is anything to end and with which status. When it returns
    // nothing, no record, report or diagnostic follows, and later steps use its status rather than
    // the one passed in.
    const std::optional<AIExchangeStatus> ended = m_context.liveAnswer.finish(status, at);
    if (!ended)
        return;
    const AIExchangeStatus resolved = *ended;
    const LiveAnswerValue &live = m_context.liveAnswer.answer().value();
    const QString answer = live.text.trimmed();
    // Only a success counts as a first result or marks the call as having used AI; the second hook
    // may be unset.
    if (resolved == AIExchangeStatus::succeeded) {
        m_context.reportFirstResult();
        if (m_context.markCallUsedAI)
            m_context.markCallUsedAI();
    }

    AIExchange record;
    record.id = *live.id;
    record.prompt = live.prompt.trimmed();
    record.answer = answer;
    record.at = at;
    record.promptedAt = live.startedAt;
    record.promptID = live.promptID;
    record.completedAt = at;
    record.status = resolved;
    record.activity = m_context.liveAnswer.currentActivity();
    QList<AIExchange> evidence = m_context.evidence.value();
    // Evidence holds one entry per exchange: an answer ended again overwrites its earlier record
    // in place, and only a new id is appended.
    const auto same
        = std::find_if(evidence.begin(), evidence.end(), [&](const AIExchange &kept) { return kept.id == record.id; });
    if (same != evidence.end())
        *same = record;
    else
        evidence.append(record);
    keepNewest(evidence);
    m_context.setEvidence(std::move(evidence));

    const QDateTime startedAt = *live.startedAt;
    // A clock set back during the answer gives a latency of 0 rather than a negative one.
    const qint64 latencyMs = std::max<qint64>(0, startedAt.msecsTo(at));
    // Prompt and response go in as private values only. The token estimate is a quarter of the
    // text's UTF-16 units, rounded up: 10 units give (10 + 3) / 4 = 3, and an empty answer gives
    // 0.
    recordCallDiagnostic(u"assistant_terminal"_s,
        { { u"exchange"_s, record.id.toString(QUuid::WithoutBraces) },
            { u"promptID"_s, record.promptID.value_or(u"freeform"_s) },
            { u"prompt"_s, Log::privateValue(record.prompt) }, { u"response"_s, Log::privateValue(answer) },
            { u"status"_s, resolved.rawValue() }, { u"model"_s, live.modelID.value_or(u"unknown"_s) },
            { u"provider"_s, providerOfModel(live.modelID, m_context.defaults) },
            { u"startedAt"_s, secondsSince1970(startedAt) }, { u"completedAt"_s, secondsSince1970(at) },
            { u"latencyMs"_s, latencyMs }, { u"estimatedOutputTokens"_s, (answer.size() + 3) / 4 } });
}

// Returns false only when there is neither a stream nor a run to stop.
bool Conversation::stopAnswer()
{
    const LiveAnswer &live = m_context.liveAnswer;
    if (!live.streaming().value() && !live.run())
        return false;
    // The answer has already ended while its stream or run remains. That is torn down without a
    // cancelled message, since no answer was cut short.
    if (!live.answer().value().isInProgress()) {
        supersedeActiveAI(AIExchangeStatus::cancelled, m_context.clock.now());
        return true;
    }
    // Read before the answer is ended, so it tells what was on show at the moment of the stop.
    const bool hadNoText = live.answer().value().text.trimmed().isEmpty();
    supersedeActiveAI(AIExchangeStatus::cancelled, m_context.clock.now());
    // Stopping is the user's choice, not a failure; with nothing shown, say so, with no retry.
    if (hadNoText)
        m_context.setFailure(
            AssistantFailure { u"Answer cancelled."_s, false, AssistantFailure::RetryRoute::lastAssistantRun() });
    return true;
}

// Works only inside a test host and only for the answer in progress. The id must be written in
// upper case without braces to match.
bool Conversation::debugCancelAssistantPrompt(const QString &exchangeID)
{
    if (!TestHost::isActive())
        return false;
    const LiveAnswerValue &live = m_context.liveAnswer.answer().value();
    if (!live.isInProgress() || !live.id || live.id->toString(QUuid::WithoutBraces).toUpper() != exchangeID)
        return false;
    supersedeActiveAI(AIExchangeStatus::cancelled, m_context.clock.now());
    return true;
}

// MARK: Archived exchanges

void Conversation::deleteExchange(const QUuid &id)
{
    QList<AIExchange> history = m_context.history.value();
    if (history.removeIf([&](const AIExchange &exchange) { return exchange.id == id; }) > 0)
        m_context.setHistory(std::move(history));
    // Runs even when history held no such exchange. The record in evidence is not removed.
    m_context.answerRefinement.forgetExchange(id);
}

// Only an exchange already in history can take feedback; for any other id nothing changes and the
// call is not saved. An empty feedback replaces, and so clears, an earlier one.
void Conversation::recordAnswerFeedback(const std::optional<AnswerFeedback> &feedback, const QUuid &exchangeID)
{
    QList<AIExchange> history = m_context.history.value();
    const auto archived = std::find_if(
        history.begin(), history.end(), [&](const AIExchange &exchange) { return exchange.id == exchangeID; });
    if (archived == history.end())
        return;
    archived->feedback = feedback;
    m_context.setHistory(std::move(history));
    QList<AIExchange> evidence = m_context.evidence.value();
    // The evidence copy may be absent, for example trimmed by keepNewest. The call is saved all
    // the same because history has changed.
    const auto terminal = std::find_if(
        evidence.begin(), evidence.end(), [&](const AIExchange &exchange) { return exchange.id == exchangeID; });
    if (terminal != evidence.end()) {
        terminal->feedback = feedback;
        m_context.setEvidence(std::move(evidence));
    }
    m_context.saveCall();
}

void Conversation::clearAnswerMachinery()
{
    m_context.liveAnswer.clearTrace();
    m_context.research.clear();
}

// MARK: Views of the conversation

const Conversation::TranscriptTextCache &Conversation::transcriptTextCache() const
{
    const TranscriptLines &transcript = m_context.transcript;
    // Rebuilt when there is no text or it belongs to another revision, so an edit that could not
    // extend it costs nothing until someone reads. The returned reference is good only until the
    // cache is next changed.
    if (!m_transcriptText || m_transcriptText->revision != transcript.revision()) {
        QStringList lines;
        lines.reserve(transcript.size());
        for (const TranscriptEntry &entry : transcript.value())
            lines.append(transcriptTextLine(entry));
        QString text = lines.join(u'\n');
        const qsizetype characters = text::characterCount(text);
        m_transcriptText = TranscriptTextCache { transcript.revision(), std::move(text), characters };
    }
    return *m_transcriptText;
}

QString Conversation::transcriptText() const
{
    return transcriptTextCache().text;
}

qsizetype Conversation::transcriptTextCharacters() const
{
    return transcriptTextCache().characters;
}

// Works backwards from the last line, so a short tail of a long call does not format the whole
// transcript.
QString Conversation::transcriptTail(qsizetype characters) const
{
    const QList<TranscriptEntry> &lines = m_context.transcript.value();
    // Lines are joined by line feeds, where characters always break: the tail of the lines that
    // reach the count, and one more, is the tail of the whole.
    QStringList formatted;
    qsizetype counted = 0;
    for (qsizetype row = lines.size() - 1; row >= 0; --row) {
        formatted.prepend(transcriptTextLine(lines.at(row)));
        // Tested after the line is prepended, which brings in the one extra line. For 10
        // characters and lines of 6, counted goes to 7 and then 14, each including a line feed,
        // and the third line is added before the loop stops.
        if (counted > characters)
            break;
        counted += text::characterCount(formatted.first()) + 1;
    }
    return text::suffixCharacters(formatted.join(u'\n'), characters);
}

QString Conversation::promptTranscript(qsizetype cap) const
{
    const TranscriptTextCache &cached = transcriptTextCache();
    return promptTranscriptOf(cached.text, cached.characters, cap);
}

// Follows the same cap rules as promptTranscript, but formats and counts the whole transcript at
// every call because this form is not cached.
QString Conversation::labelledPromptTranscript(qsizetype cap) const
{
    const QString whole = SystemInstructions::formatEntries(m_context.transcript.value());
    return promptTranscriptOf(whole, text::characterCount(whole), cap);
}

// Granted full context gives the transcript up to the quoted limit. Otherwise a transcript within
// the cap, or one without a digest, goes out whole, and a longer one becomes the digest plus a
// recent tail. The count passed in must be that of the text, as it is not checked.
QString Conversation::promptTranscriptOf(const QString &whole, qsizetype characters, qsizetype cap) const
{
    // The selected model, not the request model: the latter carries no context window, so its
    // quote would never grant the full context the user asked for.
    if (m_context.fullContextRequested.value()) {
        // The quote covers notes and files as well as the transcript. If it is refused, the cap
        // rules below apply.
        const FullContextRequest::Quote quote = FullContextRequest::quote(
            Config::selectedModel(m_context.defaults), true, characters + attachedContextCharacters());
        if (quote.fullContext)
            return text::suffixCharacters(whole, quote.inputCharLimit);
    }
    // Without a digest nothing would stand in for the lines cut away, so the whole text is
    // returned even above the cap.
    const QString digest = text::trimmed(m_context.callDigest);
    if (digest.isEmpty() || characters <= cap)
        return whole;
    const QString head = u"Call so far (rolling digest of earlier discussion):\n"_s + digest
        + u"\n\nRecent transcript (verbatim):\n"_s;
    // The head is charged to the cap: a cap of 12000 with a head of 3000 leaves 9000. With a cap
    // of 4000 the minimum gives 2000 instead of 1000, so the result may exceed the cap.
    QString tail
        = text::suffixCharacters(whole, std::max(cap - text::characterCount(head), minimumRecentTranscriptCharacters));
    // The tail starts at a line boundary.
    if (const qsizetype lineBreak = tail.indexOf(u'\n'); lineBreak >= 0)
        tail.remove(0, lineBreak + 1);
    return head + tail;
}

// A failure counts as content even with no answer text; archived exchanges are not considered.
bool Conversation::hasContent() const
{
    return m_context.failure.value() || !text::isBlank(m_context.liveAnswer.answer().value().text);
}

QString Conversation::dialogClipboardText() const
{
    QStringList blocks;
    for (const AIExchange &exchange : m_context.history.value()) {
        if (!exchange.isArchivable())
            continue;
        const QString prompt = text::trimmed(exchange.prompt);
        blocks.append(prompt.isEmpty() ? exchange.answer : prompt + u"\n\n"_s + exchange.answer);
    }
    const std::optional<AssistantFailure> failure = m_context.failure.value();
    const LiveAnswerValue &answer = m_context.liveAnswer.answer().value();
    // A failure message takes the place of the live text, even when part of an answer had arrived.
    const QString live = failure ? failure->message : text::trimmed(answer.text);
    if (!live.isEmpty()) {
        const QString prompt = text::trimmed(answer.prompt);
        blocks.append(prompt.isEmpty() ? live : prompt + u"\n\n"_s + live);
    }
    return blocks.join(u"\n\n---\n\n"_s);
}

// Files are measured after boundedForPrompt, so the figure is not the size of everything imported.
qsizetype Conversation::attachedContextCharacters() const
{
    qsizetype characters = text::characterCount(m_context.contextNotes.value());
    for (const ImportedContextFile &file : LiveHistoryContextService::boundedForPrompt(m_context.contextFiles()))
        characters += text::characterCount(file.text);
    return characters;
}

} // namespace velmora::appstate
