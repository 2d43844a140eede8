// Forgetting the call on screen before the next one.

#include "AppState.h"

#include "AppState/Conversation/Conversation.h"
#include "AppState/FactCheck/FactCheck.h"
#include "AppState/FinalPass/FinalPass.h"
#include "AppState/LiveAnswer/LiveAnswer.h"
#include "AppState/LivePolish/LivePolish.h"
#include "AppState/RecordingSession/RecordingSession.h"
#include "AppState/Research/Research.h"
#include "AppState/RetainedAudio/RetainedAudio.h"
#include "AppState/TranscriptEnhancement/TranscriptEnhancement.h"
#include "Audio/LiveAudioCaptureGate.h"
#include "Audio/SessionAudioRecorder.h"
#include "Platform/Async/Clock.h"
#include "Transcription/PromptDictation.h"

using namespace Qt::StringLiterals;

namespace velmora {

void AppState::clearAll(bool preservingAssistantDialog)
{
    // Work on the call's data is cancelled before the data is emptied.
    if (dictation)
        dictation->cancel();
    m_recording->setMicrophoneNamingGap(std::nullopt);
    m_finalPass->cancel();
    m_finalPass->invalidateDiarization();
    // Post-call work started on the old audio sees that the audio changed.
    m_retainedAudio->invalidate();
    m_transcriptEnhancement->cancel();
    // Closed before the retained audio is dropped, so no capture thread refills it.
    liveAudioCaptureGate->setAccepting(false);
    // Even a kept dialog ends its running answer: nothing of it may stream into the next call.
    m_conversation->supersedeActiveAI(AIExchangeStatus::cancelled, storeClockRef().now());

    if (!preservingAssistantDialog) {
        m_liveAnswer->clear();
        aiHistory = QList<AIExchange>();
        aiExchangeEvidence = QList<AIExchange>();
        m_conversation->clearAnswerMachinery();
    }

    m_factCheck->clearResults();
    transcript.clear();
    m_livePolish->clear();
    provisional = QMap<TranscriptSource::Value, QString>();
    lastChunkText.clear();
    m_retainedAudio->clear();
    m_finalPass->closeInterval();
    m_recording->setStartedAt(std::nullopt);
    m_recording->setElapsed(RecordingElapsed {});
    // Last, once the transcript is empty: late results of the old call are no longer admitted.
    m_recording->advanceChunkGeneration();
}

} // namespace velmora
