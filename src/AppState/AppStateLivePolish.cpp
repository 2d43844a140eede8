// The live polish queue and the pinned-language watch: the two follow-ups of every admitted line.

#include "AppState.h"

#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/TranscriptionRoute/TranscriptionRoute.h"

#include "Config/Config.h"
#include "Config/ConfigKeys.h"
#include "Config/Log.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Executor.h"
#include "Transcription/ExternalText.h"
#include "Transcription/PinnedLanguageMonitor.h"
#include "Transcription/TranscriptPolishService.h"

#include <QPointer>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

constexpr auto polishMaxWait = 20s;
constexpr int polishBatchAfterLines = 5; // a batch goes when more than this many wait

QString detectedLanguageName(PinnedLanguageMonitor::Script script)
{
    switch (script.value) {
    case PinnedLanguageMonitor::Script::latin:
        return u"a Latin-script language"_s;
    case PinnedLanguageMonitor::Script::cyrillic:
        return u"Russian"_s;
    case PinnedLanguageMonitor::Script::devanagari:
        return u"Hindi"_s;
    case PinnedLanguageMonitor::Script::japanese:
        return u"Japanese"_s;
    }
    return script.rawValue();
}

QString languageName(const QString &code)
{
    for (const Config::TranscriptionLanguageOption &option : Config::transcriptionLanguageOptions())
        if (option.code == code)
            return option.label;
    return code;
}

} // namespace

void AppState::enqueueForPolish(const TranscriptEntry &entry)
{
    if (!Config::transcriptPolishEnabled(userDefaults())
        || m_recording->status().value().kind != RecordingStatus::recording || polishSuspended)
        return;
    if (!polishPending)
        polishPending = std::make_shared<QList<TranscriptPolishLine>>();
    polishPending->append(TranscriptPolishLine { entry.id(), entry.speaker(), entry.text() });
    if (!polishOldestPendingAt)
        polishOldestPendingAt = storeClockRef().now();
    flushPolishIfDue();
    if (polishTimer || !polishPending || polishPending->isEmpty())
        return;
    // The timer is cleared only by a sent batch or an invalidation, so one timer serves a wait.
    QPointer<AppState> weak(this);
    Sleeper *sleeper = &storeSleeperRef();
    polishTimer = m_lifetime.spawn(
        [weak, sleeper](TaskContext context) -> QCoro::Task<void> {
            co_await sleeper->sleep(context, std::chrono::duration_cast<std::chrono::milliseconds>(polishMaxWait));
            if (AppState *state = weak.data(); state && !context.isCancelled())
                state->flushPolishIfDue();
        },
        &mainExecutor());
}

void AppState::flushPolishIfDue()
{
    if (!polishPending || polishPending->isEmpty())
        return;
    const bool enoughLines = polishPending->size() > polishBatchAfterLines;
    const bool waitedLongEnough = polishOldestPendingAt
        && polishOldestPendingAt->msecsTo(storeClockRef().now())
            >= std::chrono::duration_cast<std::chrono::milliseconds>(polishMaxWait).count();
    if (!enoughLines && !waitedLongEnough)
        return;
    if (polishInFlight)
        return; // the finished batch calls this again
    if (!m_dependencies.transcriptPolisher)
        return; // no polisher in this store: lines wait unpolished
    const QString ownerID = currentHistoryOwnerID();
    const std::optional<AccountOperationContext> context = captureAccountOperationContext(false);
    if (!currentSessionOwnerAccountID || *currentSessionOwnerAccountID != ownerID || !context) {
        invalidateTranscriptPolish();
        return;
    }
    if (polishTimer) {
        polishTimer->cancel();
        polishTimer.reset();
    }
    QList<TranscriptPolishLine> batch = std::move(*polishPending);
    polishPending->clear();
    polishOldestPendingAt.reset();
    polishInFlight = true;
    sendPolishBatch(std::move(batch));
}

void AppState::sendPolishBatch(QList<TranscriptPolishLine> batch)
{
    const QUuid generation = polishGeneration;
    const QUuid sessionID = currentSessionID;
    const QString ownerID = *currentSessionOwnerAccountID;
    const std::optional<AccountOperationContext> accountContext = captureAccountOperationContext(false);
    QPointer<AppState> weak(this);
    auto polisher = m_dependencies.transcriptPolisher;
    polishTask = m_lifetime.spawn(
        [weak, polisher, batch = std::move(batch), generation, sessionID, ownerID, accountContext](
            TaskContext context) -> QCoro::Task<void> {
            AppState *state = weak.data();
            if (!state || state->polishGeneration != generation)
                co_return;
            if (!state->polishBatchStillBelongs(sessionID, ownerID, accountContext)) {
                state->invalidateTranscriptPolish();
                co_return;
            }
            QHash<QUuid, QString> rewrites;
            bool suspends = false;
            QString description;
            try {
                rewrites = co_await polisher(context, batch);
            } catch (const CancellationError &) {
                throw;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                rewrites.clear();
                description = errorDescription(error);
                qCDebug(Log::transcribe, "transcript polish batch dropped: %s",
                    qUtf8Printable(Log::privateValue(description)));
                suspends = TranscriptPolishService::suspendsAfter(error);
            }
            state = weak.data();
            if (!state)
                co_return;
            QSet<QUuid> askedFor;
            for (const TranscriptPolishLine &line : batch)
                askedFor.insert(line.id);
            state->applyPolishBatch(
                generation, sessionID, ownerID, accountContext, askedFor, std::move(rewrites), suspends, description);
        },
        &mainExecutor());
}

bool AppState::polishBatchStillBelongs(
    const QUuid &sessionID, const QString &ownerID, const std::optional<AccountOperationContext> &context) const
{
    return currentSessionID == sessionID && currentSessionOwnerAccountID && *currentSessionOwnerAccountID == ownerID
        && ownerID == currentHistoryOwnerID() && context && accountOperationContextIsCurrent(*context, true);
}

void AppState::applyPolishBatch(const QUuid &generation, const QUuid &sessionID, const QString &ownerID,
    const std::optional<AccountOperationContext> &context, const QSet<QUuid> &askedFor, QHash<QUuid, QString> rewrites,
    bool suspends, const QString &errorDescription)
{
    if (polishGeneration != generation)
        return;
    if (!polishBatchStillBelongs(sessionID, ownerID, context)) {
        invalidateTranscriptPolish();
        return;
    }
    polishInFlight = false;
    polishTask.reset();
    if (suspends && !polishSuspended) {
        polishSuspended = true;
        if (polishPending)
            polishPending->clear();
        polishOldestPendingAt.reset();
        qCInfo(Log::transcribe, "transcript polish suspended for this recording after %s",
            qUtf8Printable(ExternalText::forDisplay(errorDescription, ExternalText::messageLimit)));
        return;
    }
    if (!rewrites.isEmpty()) {
        QSet<QUuid> present;
        for (const TranscriptEntry &line : transcript.value())
            present.insert(line.id());
        QHash<QUuid, QString> polished = polishedTranscript.value();
        bool changed = false;
        // Only lines this batch asked about, still in the transcript; the model's text is
        // outside text like any other.
        for (auto it = rewrites.cbegin(); it != rewrites.cend(); ++it) {
            if (!askedFor.contains(it.key()) || !present.contains(it.key()))
                continue;
            const QString text = ExternalText::forDisplay(it.value(), ExternalText::lineLimit);
            if (text.isEmpty())
                continue;
            polished.insert(it.key(), text);
            changed = true;
        }
        if (changed)
            polishedTranscript = polished;
    }
    flushPolishIfDue();
}

void AppState::invalidateTranscriptPolish()
{
    polishGeneration = QUuid::createUuid();
    if (polishTask) {
        polishTask->cancel();
        polishTask.reset();
    }
    if (polishTimer) {
        polishTimer->cancel();
        polishTimer.reset();
    }
    polishInFlight = false;
    polishSuspended = false;
    if (polishPending)
        polishPending->clear();
    polishOldestPendingAt.reset();
}

void AppState::observePinnedLanguage(const TranscriptEntry &entry)
{
    if (!pinnedLanguageMonitor || pinnedLanguageNoticeRaised)
        return;
    *pinnedLanguageMonitor = pinnedLanguageMonitor->observing(entry.text());
    const PinnedLanguageMonitor &monitor = *pinnedLanguageMonitor;
    if (!monitor.pinnedScript || !monitor.latched
        || monitor.latched->kind != PinnedLanguageMonitor::Verdict::Kind::mismatch || !monitor.latched->detectedScript)
        return;
    pinnedLanguageNoticeRaised = true;
    const PinnedLanguageMonitor::Script detected = *monitor.latched->detectedScript;
    qCCritical(Log::transcribe, "event=pinned_language_mismatch pinned=%s detected_script=%s",
        qUtf8Printable(monitor.pinnedLanguage), qUtf8Printable(detected.rawValue()));
    m_route->setTranscriptionPerformanceNotice(TranscriptionPerformanceNotice { u"Speech in "_s
            + detectedLanguageName(detected) + u" detected — the transcript "_s + u"is pinned to "_s
            + languageName(monitor.pinnedLanguage) + u". Switch to Auto?"_s,
        TranscriptionPerformanceNotice::Action::makeUseAutomaticTranscriptionLanguage() });
}

void AppState::useAutomaticTranscriptionLanguage()
{
    userDefaults().setString(Config::Keys::transcriptionLanguage, u"multi"_s);
    qCInfo(Log::transcribe, "event=transcription_language_unpinned reason=mismatch_notice");
    m_route->setTranscriptionPerformanceNotice(std::nullopt);
}

} // namespace velmora
