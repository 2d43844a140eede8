// The live polish queue: admitted lines wait in batches for the polisher, and a batch's rewrites
// land only for its generation and call, and only for lines it asked about that are still shown.

#include "LivePolish.h"

#include "Config/Log.h"
#include "Models/TranscriptEntry.h"
#include "Net/LLMError.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"
#include "Platform/Async/Executor.h"
#include "Platform/Text/UnicodeText.h"
#include "Transcription/ExternalText.h"

using namespace std::chrono_literals;

namespace velmora::appstate {

namespace {

constexpr auto polishMaxWait = 20s;
constexpr int polishBatchAfterLines = 5; // a batch goes when more than this many wait

// What a failed batch is logged as: the status or kind of the failure, never a reply body, which
// may echo the transcript.
QString failureSummary(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LLMError &llm) {
        switch (llm.kind()) {
        case LLMError::Kind::http:
            return QStringLiteral("HTTP %1").arg(llm.httpStatus());
        case LLMError::Kind::missingKey:
            return QStringLiteral("missing key");
        case LLMError::Kind::badResponse:
            return QStringLiteral("bad response");
        }
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (...) { }
    return QStringLiteral("request failure");
}

} // namespace

LivePolish::LivePolish(LivePolishContext context)
    : m_context(std::move(context))
    , m_generation(QUuid::createUuid())
{ }

LivePolish::~LivePolish() = default;

void LivePolish::enqueue(const TranscriptEntry &entry)
{
    if (m_suspended || !m_context.accepting())
        return;
    m_pending.append(TranscriptPolishLine { entry.id(), entry.speaker(), entry.text() });
    if (!m_oldestPendingAt)
        m_oldestPendingAt = m_context.clock.now();
    flushIfDue();
    if (m_timer || m_pending.isEmpty())
        return;
    // The timer is cleared only by a sent batch or an invalidation, so one timer serves a wait.
    m_timer = m_tasks.spawn(
        [this](TaskContext context) -> QCoro::Task<void> {
            co_await m_context.sleeper.sleep(
                context, std::chrono::duration_cast<std::chrono::milliseconds>(polishMaxWait));
            if (!context.isCancelled())
                flushIfDue();
        },
        &mainExecutor());
}

void LivePolish::flushIfDue()
{
    if (m_pending.isEmpty())
        return;
    const bool enoughLines = m_pending.size() > polishBatchAfterLines;
    const bool waitedLongEnough = m_oldestPendingAt
        && m_oldestPendingAt->msecsTo(m_context.clock.now())
            >= std::chrono::duration_cast<std::chrono::milliseconds>(polishMaxWait).count();
    if (!enoughLines && !waitedLongEnough)
        return;
    if (m_inFlight)
        return; // the finished batch calls this again
    if (!m_context.polisher)
        return; // no polisher in this store: lines wait unpolished
    std::optional<LivePolishOwner> owner = m_context.currentOwner();
    if (!owner) {
        invalidate();
        return;
    }
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    QList<TranscriptPolishLine> batch = std::move(m_pending);
    m_pending.clear();
    m_oldestPendingAt.reset();
    m_inFlight = true;
    send(std::move(batch), std::move(*owner));
}

void LivePolish::send(QList<TranscriptPolishLine> batch, LivePolishOwner owner)
{
    m_batch = m_tasks.spawn(
        [this, polisher = m_context.polisher, batch = std::move(batch), generation = m_generation,
            owner = std::move(owner)](TaskContext context) -> QCoro::Task<void> {
            if (m_generation != generation)
                co_return;
            if (!m_context.stillOwns(owner)) {
                invalidate();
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
                description = failureSummary(error);
                qCDebug(Log::transcribe, "transcript polish batch dropped: %s", qUtf8Printable(description));
                suspends = TranscriptPolishService::suspendsAfter(error);
            }
            QSet<QUuid> askedFor;
            for (const TranscriptPolishLine &line : batch)
                askedFor.insert(line.id);
            apply(generation, owner, askedFor, std::move(rewrites), suspends, description);
        },
        &mainExecutor());
}

void LivePolish::apply(const QUuid &generation, const LivePolishOwner &owner, const QSet<QUuid> &askedFor,
    QHash<QUuid, QString> rewrites, bool suspends, const QString &errorDescription)
{
    if (m_generation != generation)
        return;
    if (!m_context.stillOwns(owner)) {
        invalidate();
        return;
    }
    m_inFlight = false;
    m_batch.reset();
    if (suspends && !m_suspended) {
        m_suspended = true;
        m_pending.clear();
        m_oldestPendingAt.reset();
        qCInfo(Log::transcribe, "transcript polish suspended for this recording after %s",
            qUtf8Printable(errorDescription));
        return;
    }
    if (!rewrites.isEmpty()) {
        const QSet<QUuid> present = m_context.transcriptLineIDs();
        QHash<QUuid, QString> polished = m_polished.value();
        bool changed = false;
        // Only lines this batch asked about, still in the transcript; the model's text is
        // outside text like any other.
        for (auto it = rewrites.cbegin(); it != rewrites.cend(); ++it) {
            // A rewrite is shown whole or not at all: a cut one would hide the end of the line.
            if (!askedFor.contains(it.key()) || !present.contains(it.key())
                || text::characterCount(it.value()) > ExternalText::lineLimit)
                continue;
            const QString text = ExternalText::forDisplay(it.value(), ExternalText::lineLimit);
            if (text.isEmpty())
                continue;
            polished.insert(it.key(), text);
            changed = true;
        }
        if (changed)
            publish(m_polished, std::move(polished));
    }
    flushIfDue();
}

void LivePolish::invalidate()
{
    m_generation = QUuid::createUuid();
    if (m_batch) {
        m_batch->cancel();
        m_batch.reset();
    }
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    m_inFlight = false;
    m_suspended = false;
    m_pending.clear();
    m_oldestPendingAt.reset();
}

void LivePolish::restore(const QHash<QUuid, QString> &polished)
{
    invalidate();
    publish(m_polished, polished);
}

void LivePolish::dropRewrite(const QUuid &lineID)
{
    if (!m_polished.value().contains(lineID))
        return;
    QHash<QUuid, QString> polished = m_polished.value();
    polished.remove(lineID);
    publish(m_polished, std::move(polished));
}

} // namespace velmora::appstate
