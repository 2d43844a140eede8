// What a stop leaves of the call besides the call itself: its outcome events and session log.

#include "RecordingSession.h"

#include "AppState/TranscriptLines.h"

#include "Config/Config.h"
#include "Config/Log.h"
#include "Diagnostics/AnalyticsEvent.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Errors.h"

#include <QFileInfo>

namespace velmora::appstate {

void RecordingSession::reportSessionOutcome(const std::optional<QDateTime> &startedAt)
{
    if (!startedAt)
        return;
    const double elapsed = double(startedAt->msecsTo(m_context.clock.now())) / 1000.0;
    const DurationBucket bucket = DurationBuckets::fromSeconds(elapsed);
    const bool hadTranscript = !m_context.transcript.isEmpty();
    if (m_context.analytics) {
        m_context.analytics(AnalyticsEvent::sessionEnded(bucket, hadTranscript, m_usedAI));
        if (!hadTranscript)
            m_context.analytics(AnalyticsEvent::recordingAbandoned(bucket));
    }
    // The sink marks before the log is built, so the log ends with these events.
    writeSessionLog(startedAt);
}

void RecordingSession::writeSessionLog(const std::optional<QDateTime> &startedAt)
{
    const std::optional<QString> folder = m_context.sessionLogFolder ? m_context.sessionLogFolder() : std::nullopt;
    if (!folder || !m_context.sessionLogInput || !Config::sessionLogEnabled(m_context.defaults))
        return;
    try {
        const QString path = SessionLog::write(m_context.sessionLogInput(startedAt, m_context.clock.now()), *folder);
        qCInfo(Log::general, "session log written: %s", qUtf8Printable(QFileInfo(path).fileName()));
    } catch (const Error &error) {
        qCCritical(Log::general, "session log failed: %s", qUtf8Printable(error.message()));
    }
}

} // namespace velmora::appstate
