#pragma once

#include "AppState/AppStateRecords.h"
#include "AppState/StoreArea.h"
#include "Models/Persistence/PendingTranscript.h"
#include "Models/TranscriptEntry.h"
#include "Models/Transcription/TranscriptionEngine.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class AudioChunkBuffer;
class Clock;
class KeptCallAudioRecorder;
struct KeptAudioTiming;
class SerialExecutor;
class TranscriptLines;
class TranscriptionService;
class UserDefaults;

namespace appstate {

class SavedCalls;
class StoreTestSeam;

// What the pending transcripts reach of the rest of the store.
struct PendingTranscriptsContext
{
    // What the kept audio's times are read from.
    Clock &clock;
    UserDefaults &defaults;
    // Where calls' audio is kept, a folder per call.
    QString folder;
    // While a call starts, records, pauses or stops, no call's words are made.
    const StoreProperty<RecordingStatus> &status;
    // The route's readiness: an on-device model that became ready may be the one that was missing.
    const StoreProperty<TranscriptionState> &transcriptionState;
    // The call on screen and its lines.
    const QUuid &callID;
    const TranscriptLines &transcript;
    // The call on screen takes these lines and is saved in full; whether the save landed.
    std::function<bool(QList<TranscriptEntry> lines)> landOnShownCall;
    // The saved calls: their stores, their deletions and their listing.
    SavedCalls &savedCalls;
    // The on-device engine of one decode, as the post-call passes build it; none when no engine
    // can be had.
    std::function<std::shared_ptr<TranscriptionService>(QString model, QString language, QString glossary)> makeEngine;
    // Whether the on-device model is installed.
    std::function<bool(const QString &modelID)> modelOnDisk;
};

// Calls whose words are still to be made: while a call records on a chunk route both tracks are
// kept on disk as they are captured, with where each chunk that no engine could decode lies; a
// call that stops with such chunks is saved with its audio and the reason (its pending
// transcript), any other call's audio goes at its stop. Once the on-device model is installed and
// nothing records, each waiting call's undecoded audio is decoded on both tracks with the
// post-call passes' engine, the lines are placed at their times and labelled by track, the call
// is saved again and only then is its audio removed; a decode that fails keeps the audio and says
// why. The same happens for calls found at launch and when the user asks. Its decodes run in its
// own scope, one call at a time, and stop when a recording starts.
class PendingTranscripts final : public StoreArea
{
public:
    explicit PendingTranscripts(PendingTranscriptsContext context);
    ~PendingTranscripts();

    // Why the call on screen still waits for words; none when it does not.
    const StoreProperty<std::optional<PendingTranscript>> &shown() const { return m_shown; }
    // The call whose words are being made now.
    const StoreProperty<std::optional<QUuid>> &transcribing() const { return m_transcribing; }
    // The saved calls whose audio waits, oldest first.
    const QList<QUuid> &waiting() const { return m_waiting; }
    // Where the call's audio is kept.
    QString folderOf(const QUuid &callID) const;

    // The call recording now keeps both tracks from here on, as the two buffers deliver them.
    void beginCall(const QUuid &callID, const QDateTime &startedAt, const std::optional<QString> &owner,
        const QString &language, const QString &glossary, bool microphoneIsolated, AudioChunkBuffer *system,
        AudioChunkBuffer *microphone);
    // A chunk of the recording call that no engine could decode: its first sample as the track's
    // buffer counted it, its length, the engine that failed and its words. The first one decides
    // the reason the call shows.
    void chunkUndecoded(TranscriptSource source, std::optional<qint64> startSample, qint64 samples,
        TranscriptionEngine engine, bool offline, const QString &message);
    // The recording stopped: true when it waits for words (its audio stays and the call on
    // screen shows why); otherwise its audio goes.
    bool finishCall();
    // A save of `call` landed: once one says a stopped call waits for its words, its kept timing
    // says so too, and the saved file is what finds its audio from then on.
    void callSaved(const SavedSession &call);
    // The workspace shows another call: a restored call's pending transcript, none for a new one.
    void show(std::optional<PendingTranscript> pending);
    // Launch: the saved calls whose kept audio waits are noted, and so are calls cut short (by a
    // crash, a kill) after audio no engine decoded, whatever their saved file says or whether
    // there is one (a call never saved is saved from its timing); the audio of calls whose words
    // landed, deleted calls and calls that lost nothing goes. Their words are made when the model
    // is there.
    void loadAtLaunch();
    // Makes the waiting calls' words, one after another, when the on-device model (or a model of
    // one's own) is installed and nothing records; calls that failed are left until an engine may
    // decode them again (the route turns ready, another model is chosen) or the user asks.
    void transcribeWhenReady();
    // The call on screen waits for words and none are being made.
    bool canTranscribeShownCall() const;
    // The user's request: the call on screen's words are made now, whatever failed before.
    void transcribeShownCall();
    // The calls were deleted: their audio goes and no words are made for them.
    void forget(const QSet<QUuid> &ids);

    void closeTasks() { m_tasks.close(); }

private:
    friend class StoreTestSeam;

    struct Outcome;
    // Made with the first call kept or the first folder found.
    const std::shared_ptr<SerialExecutor> &executor();
    bool idle() const;
    bool modelInstalled() const;
    // Something changed that may let an engine decode what failed: it is tried again.
    void engineMayDecode();
    // A call cut short before its stop, found with audio no engine decoded: its saved file says
    // it waits, written from the timing when there is none. Whether it is on disk.
    bool keepCutShortCall(const KeptAudioTiming &timing, bool saved);
    void markStopped(const QUuid &callID);
    void start(std::optional<QUuid> requested);
    QCoro::Task<void> run(TaskContext context, quint64 serial, std::optional<QUuid> requested);
    // One call's words from its kept audio: the lines, or the failure's words.
    QCoro::Task<Outcome> decode(TaskContext context, QUuid callID);
    // The lines join the saved call (the one on screen, or its file) and its pending transcript
    // goes; whether that is on disk.
    bool land(const QUuid &callID, const QList<TranscriptEntry> &lines);
    // The saved call keeps its audio and now says why its words could not be made.
    void markFailed(const QUuid &callID, const QString &detail);
    // Rewrites the call's file in whichever store holds it; whether it was written.
    bool rewriteSaved(const QUuid &callID, const std::function<void(SavedSession &)> &change);
    void removeAudio(const QUuid &callID);
    void stopRun();

    PendingTranscriptsContext m_context;
    StoreProperty<std::optional<PendingTranscript>> m_shown;
    StoreProperty<std::optional<QUuid>> m_transcribing;
    // Where the kept audio is read, written and removed, in order.
    std::shared_ptr<SerialExecutor> m_executor;
    // The recording call's audio and the reason its first undecoded chunk gave.
    std::shared_ptr<KeptCallAudioRecorder> m_recorder;
    QUuid m_recordingCallID;
    std::optional<PendingTranscript> m_recordingReason;
    QList<QUuid> m_waiting;
    // Waiting calls whose decode failed this run: tried again only on request or at the next launch.
    QSet<QUuid> m_failed;
    // Stopped calls whose save saying they wait has not landed yet.
    QSet<QUuid> m_unsavedStops;
    std::optional<TaskHandle<void>> m_run;
    bool m_routeReady = false;
    std::unique_ptr<QObject> m_receiver;
    quint64 m_runSerial = 0;
    std::vector<QPropertyNotifier> m_notifiers;
    TaskScope m_tasks;
};

} // namespace appstate
} // namespace velmora
