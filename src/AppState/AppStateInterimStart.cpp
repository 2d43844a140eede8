// Interim bodies of operations the recording start calls but other areas own: the least that lets
// a call start. Each is replaced by its owner's code at merge.

#include "AppState.h"

#include "Audio/AudioChunkBuffer.h"
#include "Config/Config.h"
#include "Config/ConfigCredentials.h"
#include "Integrations/ManagedAudioAuthorization.h"
#include "Models/KestromSession.h"
#include "Transcription/TranscriptionRoutePrimitives.h"
#include "Transcription/TranscriptionService.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

// --- Call context and live watches ---

void AppState::offerPreparedContextIfNeeded()
{ }

QCoro::Task<void> AppState::detectVisibleRecordingContext(TaskContext context, QUuid sessionID)
{
    Q_UNUSED(context);
    Q_UNUSED(sessionID);
    co_return;
}

QString AppState::effectiveRecordingContextLabel() const
{
    return detectedRecordingContext.value().rawValue();
}

void AppState::startBrainstorming()
{ }
void AppState::startGoalSuggestion()
{ }
void AppState::stopGoalSuggestion()
{
    for (auto *task : { &goalSuggestTask, &titleSuggestTask }) {
        if (*task)
            (*task)->cancel();
        task->reset();
    }
}
void AppState::startTitleSuggestion()
{ }
void AppState::startDigestLoop()
{ }

QCoro::Task<void> AppState::agendaLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> AppState::factCheckLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> AppState::rhetoricLoop(TaskContext)
{
    co_return;
}
QCoro::Task<void> AppState::facilitationLoop(TaskContext)
{
    co_return;
}

// --- Recording stop ---

// --- Transcriber ---

// --- Post-call ---

} // namespace velmora
