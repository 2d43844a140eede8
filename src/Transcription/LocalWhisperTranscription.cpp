/*
 * Runs speech transcription on the device, with the engine's state kept on one executor. Service
 * calls hop there through onActor and use a shared pipeline that preparedPipeline loads,
 * downloading the model first where needed. Other calls can run at each co_await, so
 * m_lifecycleEpoch tells a resumed preparation whether it was retired meanwhile, and
 * m_latestGeneration tells which streams are outdated. Shutdown marks the engine, lets go of
 * waiting work and unloads the model once neither the inference slot nor a setup is in use. The
 * helpers at the end read stream ids, WAV bytes, error texts and language codes.
 */
#include "Transcription/LocalWhisperTranscription.h"

#include "Config/Config.h"
#include "Config/LocalWhisperModel.h"
#include "Config/Log.h"
#include "Models/Glossary.h"
#include "Platform/Async/Clock.h"
#include "Platform/Async/Continuation.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/MainThreadMailbox.h"
#include "Platform/LanguageRecognizer.h"
#include "Platform/Settings/UserDefaults.h"
#include "Platform/Text/UnicodeText.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalModelRefusals.h"

#include <QDir>
#include <QRegularExpression>
#include <QtEndian>

#include <cstring>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Written by enterCompatibilityMode and read by the constructor, so under another name a saved
// compatibility choice would no longer be found.
const QString compatibilityModeKey = u"transcription.localCompatibilityMode"_s;

const char *computeLabel(bool compatibility)
{
    return compatibility ? "CPU/GPU compatibility" : "default";
}

// One report of a download for the monitor. A download reports its share and its bytes for every
// few kilobytes; while one waits for the main thread, the next of its kind takes its place.
struct DownloadReport
{
    enum class Kind { downloading, checking, converting };
    Kind kind = Kind::downloading;
    std::optional<double> fraction; // downloading, converting
    QDateTime at; // of the downloading share
    std::optional<std::pair<qint64, qint64>> bytes; // downloading: received, total
    qint64 checked = 0; // checking: the bytes on disk

    static bool fold(DownloadReport &waiting, const DownloadReport &next)
    {
        // Kinds must not mix, because downloading and converting both use the fraction field for
        // different things.
        if (waiting.kind != next.kind)
            return false;
        // Share and bytes arrive in separate reports, so only what the newer one carries is
        // replaced: a waiting share of 0.4 followed by bytes 4 of 10 becomes one report with both.
        // The time moves only with the share, or a report of bytes alone would wipe it.
        if (next.fraction) {
            waiting.fraction = next.fraction;
            waiting.at = next.at;
        }
        if (next.bytes)
            waiting.bytes = next.bytes;
        // Can be copied without a test: the kinds are equal here, and outside checking the field
        // stays 0.
        waiting.checked = next.checked;
        return true;
    }
    void deliver(LocalModelDownloadMonitor &monitor) const
    {
        switch (kind) {
        case Kind::downloading:
            // Either part may be missing, since a report that was not folded carries only the
            // share or only the bytes.
            if (fraction)
                monitor.report(*fraction, at);
            if (bytes)
                monitor.reportBytes(bytes->first, bytes->second);
            return;
        case Kind::checking:
            monitor.reportChecking(checked);
            return;
        case Kind::converting:
            monitor.reportConverting(fraction.value_or(0));
            return;
        }
    }
};

// The preparation, off the actor's state: it works on copies, so that a shutdown or discard
// meanwhile only decides whether its result is installed.
QCoro::Task<std::shared_ptr<WhisperPipeline>> preparePipeline(TaskContext context,
    std::shared_ptr<WhisperRuntime> runtime, QString model, bool compatibility, std::optional<QString> documents,
    LocalModelDownloadMonitor *monitor, Clock *clock)
{
    if (const QString own = runtime->ownModelPath(); !own.isEmpty())
        qCInfo(Log::transcribe, "loading the local Whisper model of the user's own, \"%s\", using %s compute",
            qUtf8Printable(own), computeLabel(compatibility));
    else
        qCInfo(Log::transcribe, "loading local Whisper model \"%s\" using %s compute (downloads on first use)",
            qUtf8Printable(model), computeLabel(compatibility));
    // A model already on disk skips the whole block, so a missing Documents folder is an error
    // only when something has to be downloaded.
    if (!LocalWhisperModel::isDownloaded(model, *runtime, documents)) {
        if (!documents)
            throw Error(u"There's no Documents folder to keep the on-device transcription model in."_s);
        // Both calls come before the first post to the monitor, so a throw here leaves no progress
        // on display.
        LocalModelRefusals::shared().throwIfRefused(model);
        LocalModelRefusals::shared().downloadStarting(model);
        // The monitor belongs to the main thread; posts keep the updates in order, and the
        // mailbox keeps one of them queued there however fast the bytes come.
        mainExecutor().post([monitor, start = clock->now()] {
            monitor->setStartedAt(start);
            monitor->setFraction(0.0);
        });
        using Kind = DownloadReport::Kind;
        // Shared ownership, because the four callbacks below each hold the mailbox and may be kept
        // by the runtime for as long as the download runs.
        const auto reports = std::make_shared<MainThreadMailbox<DownloadReport>>(
            [monitor](const DownloadReport &report) { report.deliver(*monitor); }, &DownloadReport::fold);
        std::exception_ptr failure;
        try {
            co_await runtime->downloadModel(
                context, model, LocalWhisperModel::modelsDirectory(*documents),
                [reports, clock](double fraction) {
                    reports->put({ .kind = Kind::downloading, .fraction = fraction, .at = clock->now() });
                },
                [reports](qint64 received, qint64 total) {
                    reports->put({ .kind = Kind::downloading, .bytes = std::pair { received, total } });
                },
                [reports](qint64 received) { reports->put({ .kind = Kind::checking, .checked = received }); },
                [reports](double fraction) { reports->put({ .kind = Kind::converting, .fraction = fraction }); });
        } catch (...) {
            // Kept instead of rethrown at once, so that the monitor is cleared below after a
            // failure or cancellation as well as after success.
            failure = std::current_exception();
        }
        // Posted to the same executor as the start values, hence run after them. Without it a
        // failed download would go on showing as running.
        mainExecutor().post([monitor] {
            monitor->setFraction(std::nullopt);
            monitor->setStartedAt(std::nullopt);
        });
        // Rethrows what noted returns, which lets the refusal record see the failure before the
        // caller does.
        if (failure)
            std::rethrow_exception(LocalModelRefusals::shared().noted(model, failure));
    }
    WhisperRuntimeConfiguration configuration;
    configuration.model = model;
    // The folder is looked up under the canonical id, so "large-v3" and the full large id lead to
    // the same place. Without a Documents folder it stays unset.
    if (documents)
        configuration.modelFolder = runtime->modelFolder(
            LocalWhisperModel::canonicalID(model), LocalWhisperModel::modelsDirectory(*documents));
    // Compute options are set only in compatibility mode; otherwise the field stays as the
    // configuration was constructed and the runtime decides.
    if (compatibility)
        configuration.computeOptions = WhisperComputeOptions {};
    std::shared_ptr<WhisperPipeline> pipeline = co_await runtime->makePipeline(context, configuration);
    // Turning null into an error here lets preparedPipeline call unloadModels on any result
    // without testing it.
    if (!pipeline)
        throw Error(u"The on-device transcription runtime gave no model instance."_s);
    qCInfo(Log::transcribe, "local Whisper model ready using %s compute", computeLabel(compatibility));
    co_return pipeline;
}

} // namespace

LocalWhisperTranscriptionError::LocalWhisperTranscriptionError(Kind kind)
    : Error(errorDescription(kind))
    , m_kind(kind)
{ }

// The kind is ignored, so every kind gives the same text in the message and in userMessage.
QString LocalWhisperTranscriptionError::errorDescription(Kind)
{
    // Names no library: the user can act only on the recording and the engine choice.
    return u"On-device transcription couldn't recover from an error of the speech model runtime. Stop and start "
           u"recording, or choose another transcription engine in Settings."_s;
}

QString LocalWhisperTranscriptionError::userMessage() const
{
    return errorDescription(m_kind);
}

LocalWhisperTranscription::LocalWhisperTranscription(
    std::shared_ptr<WhisperRuntime> runtime, UserDefaults &defaults, Options options)
    : LocalWhisperTranscription(std::move(runtime), defaults, std::move(options), Environment {})
{ }

// Each field missing from the environment falls back to the system or shared one, so tests can
// replace them singly. Members are initialised in the order of their declaration:
// m_compatibilityMode reads m_defaults and therefore has to be declared after it.
LocalWhisperTranscription::LocalWhisperTranscription(
    std::shared_ptr<WhisperRuntime> runtime, UserDefaults &defaults, Options options, Environment environment)
    : m_runtime(runtime ? std::move(runtime) : defaultWhisperRuntime())
    , m_defaults(std::make_unique<UserDefaults>(defaults))
    , m_clock(environment.clock ? environment.clock : &systemClock())
    , m_sleeper(environment.sleeper ? environment.sleeper : &systemSleeper())
    , m_documentsDirectory(environment.documentsDirectory
              ? std::move(environment.documentsDirectory)
              : [] { return LocalWhisperModel::defaultDocumentsDirectory(); })
    , m_chunkSeconds(environment.chunkSeconds.value_or(Config::transcriptionChunkSeconds()))
    , m_downloadMonitor(
          environment.downloadMonitor ? environment.downloadMonitor : &LocalModelDownloadMonitor::shared())
    , m_thermalStateProvider(environment.thermalStateProvider ? std::move(environment.thermalStateProvider)
                                                              : [] { return ThermalStateReader().current(); })
    , m_modelName(std::move(options.model))
    , m_recognizeLanguage(options.recognizeLanguage ? std::move(options.recognizeLanguage)
                                                    : LanguageRecognizerFunction(&recognizeRecoveryLanguage))
    , m_configuredLanguage(std::move(options.language))
    , m_configuredGlossary(std::move(options.glossary))
    , m_givenAutoLanguageHint(options.autoLanguageHint)
    , m_pipeline(std::move(options.pipeline))
    , m_compatibilityMode(m_defaults->boolean(compatibilityModeKey).value_or(false))
    , m_temperatureFallbackCount(options.temperatureFallbackCount)
    , m_chunkingStrategy(options.chunkingStrategy)
    , m_fitWindowToChunk(options.fitWindowToChunk)
    , m_leftContextSeconds(options.leftContextSeconds)
    , m_logProbabilityFloor(options.logProbabilityFloor)
    , m_onSegmentVerdict(std::move(options.onSegmentVerdict))
{
    // An executor passed in is only borrowed and must outlive the engine. Otherwise the engine
    // owns one, and m_executor points into it.
    if (environment.executor) {
        m_executor = environment.executor;
    } else {
        m_ownedExecutor = std::make_unique<SerialExecutor>(u"LocalWhisperTranscription"_s);
        m_executor = m_ownedExecutor.get();
    }
    // Kept as pending only if it reduces to a supported language code; registerGeneration then
    // hands it to the first generation that starts.
    if (options.autoLanguageHint)
        m_pendingAutoLanguageHint
            = acceptedAutoLanguage(options.autoLanguageHint, Config::automaticTranscriptionLanguageCodes());
}

LocalWhisperTranscription::~LocalWhisperTranscription()
{
    // Covers the quiescence timers and deferred unloads gathered in m_tasks. The setup task is not
    // among them and needs its own cancel.
    m_tasks.cancelAll();
    if (m_setupTask.isValid())
        m_setupTask.cancel();
}

// The way onto the executor for the calls below. The return type is deduced, so the definition has
// to stand before its first use.
template<typename F> auto LocalWhisperTranscription::onActor(TaskContext context, F body)
{
    return async::runOn(*m_executor, std::move(context), std::move(body));
}

// --- TranscriptionService ---------------------------------------------------------------------

QCoro::Task<QString> LocalWhisperTranscription::transcribe(TaskContext context, QByteArray wav)
{
    co_return co_await transcribe(std::move(context), std::move(wav), std::nullopt);
}

QCoro::Task<QString> LocalWhisperTranscription::transcribe(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await transcribeAt(std::move(context), std::move(wav), std::move(streamID), std::nullopt);
}

QCoro::Task<QString> LocalWhisperTranscription::transcribeAt(
    TaskContext context, QByteArray wav, std::optional<QString> streamID, std::optional<qint64> startSample)
{
    // Captures copies rather than references, since the body runs later on the executor.
    co_return co_await onActor(context, [this, wav, streamID, startSample](TaskContext actorContext) {
        return transcribeOnActor(actorContext, wav, streamID, startSample);
    });
}

QCoro::Task<void> LocalWhisperTranscription::prewarm(TaskContext context)
{
    co_await onActor(context, [this](TaskContext actorContext) { return prewarmOnActor(actorContext); });
}

QCoro::Task<void> LocalWhisperTranscription::shutdown(TaskContext context)
{
    try {
        co_await onActor(context, [this](TaskContext actorContext) { return shutdownOnActor(actorContext); });
    } catch (...) {
        // Retiring never fails the caller; a cancelled wait only skips the immediate unload.
    }
}

QCoro::Task<void> LocalWhisperTranscription::cancelPendingTranscriptions(TaskContext context, int beforeGeneration)
{
    co_await onActor(context, [this, beforeGeneration](TaskContext) -> QCoro::Task<void> {
        cancelPendingOnActor(beforeGeneration);
        co_return;
    });
}

QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>>
LocalWhisperTranscription::takePerformanceRecommendation(TaskContext context)
{
    co_return co_await onActor(
        context, [this](TaskContext) -> QCoro::Task<std::optional<TranscriptionPerformanceRecommendation>> {
            // Hands the advice out once and empties the field. m_performanceRecommendationIssued
            // stays set, so taking it does not invite another in the same generation.
            co_return std::exchange(m_performanceRecommendation, std::nullopt);
        });
}

QCoro::Task<QHash<QString, QString>> LocalWhisperTranscription::takeSettledAutoLanguages(TaskContext context)
{
    co_return co_await onActor(context, [this](TaskContext) -> QCoro::Task<QHash<QString, QString>> {
        // Empties the table as it hands it out, so each call gets only the languages settled since
        // the last one.
        co_return std::exchange(m_settledAutoLanguages, {});
    });
}

QCoro::Task<std::optional<std::pair<QString, double>>> LocalWhisperTranscription::detectAudioLanguage(
    TaskContext context, QByteArray wav, std::optional<QString> streamID)
{
    co_return co_await onActor(context,
        [this, wav, streamID](TaskContext actorContext) { return detectOnActor(actorContext, wav, streamID); });
}

// --- Pipeline ---------------------------------------------------------------------------------

QCoro::Task<std::shared_ptr<WhisperPipeline>> LocalWhisperTranscription::preparedPipeline(TaskContext)
{
    // There are three ways through: return the installed pipeline, join a preparation that is
    // running, or start one. In all of them a caller whose engine was retired gets
    // CancellationError, not a pipeline.
    if (m_isShutDown)
        throw CancellationError();
    if (m_pipeline)
        co_return std::shared_ptr<WhisperPipeline>(m_pipeline);

    if (m_setupTask.isValid()) {
        const int epoch = m_setupTaskEpoch.value_or(m_lifecycleEpoch);
        // A copy of the handle, because m_setupTask may be cleared or replaced while this call
        // waits.
        const TaskHandle<std::shared_ptr<WhisperPipeline>> running = m_setupTask;
        std::shared_ptr<WhisperPipeline> shared = co_await running.value();
        // The epoch was read before the wait. If discardPipeline or shutdown raised it since, the
        // shared result belongs to a retired setup and must not be used, even though the load
        // succeeded.
        if (!m_isShutDown && m_lifecycleEpoch == epoch)
            co_return shared;
        throw CancellationError();
    }

    // Read before the task starts, so that any later retirement shows up as a difference.
    const int epoch = m_lifecycleEpoch;
    // Its own root context: callers share the preparation, and only shutdown or discard end it.
    TaskHandle<std::shared_ptr<WhisperPipeline>> task = async::spawn(
        TaskContext(),
        [runtime = m_runtime, model = m_modelName, compatibility = m_compatibilityMode,
            documents = m_documentsDirectory(), monitor = m_downloadMonitor, clock = m_clock](TaskContext context) {
            return preparePipeline(context, runtime, model, compatibility, documents, monitor, clock);
        },
        m_executor);
    // Stored before the first co_await, so a second caller arriving during the load finds the task
    // and joins it instead of loading the model twice.
    m_setupTask = task;
    m_setupTaskEpoch = epoch;

    std::shared_ptr<WhisperPipeline> instance;
    std::exception_ptr failure;
    try {
        // Made after shutdown or discard cancelled the setup: still ours to unload below.
        instance = co_await task.valueEvenIfCancelled();
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is carried out and
        // handled below.
        failure = std::current_exception();
    }
    // Tells whether the stored setup is still this one. Say this started at epoch 0, a discard
    // raised it to 1 and a new setup began: m_setupTaskEpoch is then 1, and clearing the handle
    // here would lose track of the newer task.
    const bool ownsSetup = m_setupTaskEpoch == epoch;
    if (failure) {
        // The handle is cleared before the notification, since isQuiescent is false as long as it
        // is valid. A later call can then try the load again.
        if (ownsSetup) {
            m_setupTask = {};
            m_setupTaskEpoch.reset();
            notifyQuiescenceIfNeeded();
        }
        std::rethrow_exception(failure);
    }
    // After a shutdown m_setupTaskEpoch still holds the old value, so this call owns the setup and
    // clears it. After a discard it was already cleared and is left alone.
    if (m_isShutDown || m_lifecycleEpoch != epoch) {
        // Retired meanwhile: the new instance is never installed. Its task is over, so it no
        // longer keeps the engine from quiescence either.
        if (ownsSetup) {
            m_setupTask = {};
            m_setupTaskEpoch.reset();
        }
        try {
            co_await instance->unloadModels(TaskContext());
        } catch (const Error &error) {
            qCWarning(
                Log::transcribe, "local Whisper unload failed: %s", qUtf8Printable(Log::privateValue(error.message())));
        }
        notifyQuiescenceIfNeeded();
        throw CancellationError();
    }
    // Nothing suspends between the epoch test and this line, so no retirement can slip in before
    // the instance is installed.
    m_pipeline = instance;
    if (ownsSetup) {
        m_setupTask = {};
        m_setupTaskEpoch.reset();
        notifyQuiescenceIfNeeded();
    }
    co_return instance;
}

QCoro::Task<void> LocalWhisperTranscription::discardPipeline()
{
    // A preparation still running compares its saved epoch with this one and unloads its own
    // result. Without the increase it would install a pipeline that was meant to be discarded.
    ++m_lifecycleEpoch;
    if (m_setupTask.isValid())
        m_setupTask.cancel();
    m_setupTask = {};
    m_setupTaskEpoch.reset();
    // Taken out of m_pipeline before the wait, so a call arriving during the unload cannot be
    // given the instance that is going away.
    if (std::shared_ptr<WhisperPipeline> pipeline = std::exchange(m_pipeline, nullptr)) {
        try {
            co_await pipeline->unloadModels(TaskContext());
        } catch (const Error &error) {
            qCWarning(
                Log::transcribe, "local Whisper unload failed: %s", qUtf8Printable(Log::privateValue(error.message())));
        }
    }
    notifyQuiescenceIfNeeded();
}

void LocalWhisperTranscription::enterCompatibilityMode()
{
    // The flag is saved as well, so an engine created later with the same settings starts in
    // compatibility mode without failing first. Nothing here turns it off again.
    m_compatibilityMode = true;
    m_defaults->setBool(compatibilityModeKey, true);
}

QCoro::Task<void> LocalWhisperTranscription::prewarmOnActor(TaskContext context)
{
    // Tries the normal load once and, after a Core ML failure only, once more in compatibility
    // mode. Cancellation passes through unchanged at both attempts.
    if (m_isShutDown)
        throw CancellationError();
    std::exception_ptr failure;
    try {
        co_await preparedPipeline(context);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // Other failures, such as a download that broke off, go to the caller as they are and leave
    // the compute mode alone.
    if (!isCoreMLPredictionFailure(failure))
        std::rethrow_exception(failure);
    qCWarning(Log::transcribe, "local Whisper prewarm hit a Core ML execution failure; retrying on CPU/GPU: %s",
        qUtf8Printable(Log::privateValue(velmora::errorDescription(failure))));
    // Must come before the next preparedPipeline, which copies the mode into the task it starts.
    // The discard in between makes sure that call does not return an instance loaded in the old
    // mode.
    enterCompatibilityMode();
    co_await discardPipeline();
    std::exception_ptr retryFailure;
    try {
        co_await preparedPipeline(context);
        co_return;
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        retryFailure = std::current_exception();
    }
    qCWarning(Log::transcribe, "local Whisper CPU/GPU prewarm retry failed: %s",
        qUtf8Printable(Log::privateValue(velmora::errorDescription(retryFailure))));
    // Leaves no pipeline or setup behind, so a later call begins afresh. The caller gets the
    // general error instead of the runtime's own, which is only logged.
    co_await discardPipeline();
    throw LocalWhisperTranscriptionError();
}

// --- Inference slot and generations -------------------------------------------------------------

bool LocalWhisperTranscription::isStale(const std::optional<int> &generation) const
{
    // Only strictly older numbers are stale: with the latest at 5, generation 4 is refused and 5
    // goes ahead. A stream without a number is never stale.
    return generation && *generation < m_latestGeneration;
}

QCoro::Task<std::optional<InferenceSlot>> LocalWhisperTranscription::acquireInferenceSlot(
    TaskContext context, std::optional<QString> streamID)
{
    // Passed as a function, not a value, because shutdown or a newer generation can arrive while
    // the call waits for the slot.
    co_return co_await m_inferenceSlot.acquire(
        context, [this, streamID] { return !m_isShutDown && !isStale(generation(streamID)); });
}

void LocalWhisperTranscription::registerGeneration(const std::optional<QString> &streamID)
{
    // Acts only on a number above the latest, so further chunks of the running generation keep its
    // state. A late chunk of an older one cannot reset it either.
    const std::optional<int> newer = generation(streamID);
    if (!newer || *newer <= m_latestGeneration)
        return;
    m_latestGeneration = *newer;
    m_suspendedGeneration.reset();
    m_streamTails.clear();
    // Speed figures start afresh, so slow decoding in the last recording does not count towards
    // advice in this one.
    m_inferenceEWMA.reset();
    m_slowInferenceStreak = 0;
    m_sourceActivity.clear();
    m_autoLanguageStates.clear();
    m_settledAutoLanguages.clear();
    m_routedAudioLanguages.clear();
    m_emittedScriptCounts.clear();
    m_defaultRecoverySpent.clear();
    // The exchange gives the pending hint to this generation and leaves none for the next.
    m_generationAutoLanguageHint = std::exchange(m_pendingAutoLanguageHint, std::nullopt);
    m_performanceRecommendation.reset();
    m_performanceRecommendationIssued = false;
    // m_latestGeneration is already raised here, so the condition given in acquireInferenceSlot
    // now reads false for older streams.
    m_inferenceSlot.letGoUnadmitted();
}

double LocalWhisperTranscription::uptimeSeconds() const
{
    return double(m_clock->uptime().count()) / 1000.0;
}

double LocalWhisperTranscription::activityWindow() const
{
    // Scales with the chunk length but does not fall below 8 s: chunks of 10 s give 25 s, chunks
    // of 2 s give 8 s instead of 5.
    return std::max(2.5 * m_chunkSeconds, 8.0);
}

void LocalWhisperTranscription::registerSource(const std::optional<QString> &streamID)
{
    const std::optional<QString> key = route(streamID);
    if (!key)
        return;
    const QString &source = *key;
    const double now = uptimeSeconds();
    SourceActivity activity;
    const auto found = m_sourceActivity.constFind(source);
    // Continues the count only if the source was last seen within the window; after a longer gap
    // it starts anew. It stops at 2, since recentActiveSourceCount asks only for more than one.
    if (found != m_sourceActivity.constEnd() && now - found->lastSeen <= activityWindow())
        activity.recentCount = std::min(found->recentCount + 1, 2);
    activity.lastSeen = now;
    m_sourceActivity.insert(source, activity);
}

void LocalWhisperTranscription::cancelPendingOnActor(int beforeGeneration)
{
    // The maximum keeps an outdated call from moving the limit back. Streams numbered
    // beforeGeneration itself stay admissible, because isStale tests for strictly less.
    m_latestGeneration = std::max(m_latestGeneration, beforeGeneration);
    m_suspendedGeneration.reset();
    m_inferenceEWMA.reset();
    m_slowInferenceStreak = 0;
    m_sourceActivity.clear();
    m_streamTails.clear();
    m_performanceRecommendation.reset();
    m_performanceRecommendationIssued = false;
    m_inferenceSlot.letGoAll();
}

// --- Quiescence and shutdown ------------------------------------------------------------------

bool LocalWhisperTranscription::isQuiescent() const
{
    // A loaded but idle pipeline does not count as busy. Whoever frees the slot or clears the
    // setup has to call notifyQuiescenceIfNeeded, or waiters sit until their timeout.
    return !m_inferenceSlot.isTaken() && !m_setupTask.isValid();
}

void LocalWhisperTranscription::notifyQuiescenceIfNeeded()
{
    if (!isQuiescent())
        return;
    // The table is emptied before anyone is resumed. A timer that fires afterwards finds no entry
    // and returns, so each continuation is resumed once.
    const QHash<QUuid, QuiescenceWaiter> waiters = std::exchange(m_quiescenceWaiters, {});
    for (const QuiescenceWaiter &waiter : waiters) {
        waiter.timer.cancel();
        waiter.continuation.resume();
    }
    // Unloads the model when shutdownOnActor has already given up waiting. Several such tasks may
    // be started, but the first to reach m_pipeline empties it and the rest find nothing to do.
    if (m_isShutDown) {
        m_tasks.add(async::spawn(
            TaskContext(), [this](TaskContext) -> QCoro::Task<void> { co_await unloadAfterShutdownIfQuiescent(); },
            m_executor));
    }
}

QCoro::Task<bool> LocalWhisperTranscription::waitForQuiescence(TaskContext, double timeout)
{
    if (isQuiescent())
        co_return true;
    const QUuid id = QUuid::createUuid();
    // A negative timeout counts as zero; 2.0 s becomes 2000 ms.
    const auto delay = std::chrono::milliseconds(qint64(std::max(timeout, 0.0) * 1000));
    co_await withCheckedContinuation<void>(
        [this, id, delay](CheckedContinuation<void> continuation) {
            // Started by the owned tasks, so the engine's teardown cancels it.
            AnyTaskHandle timer = async::spawn(
                TaskContext(),
                [this, id, delay](TaskContext timerContext) -> QCoro::Task<void> {
                    co_await m_sleeper->sleep(timerContext, delay);
                    // The entry in the table decides who resumes the waiter: the timer does so
                    // only if notifyQuiescenceIfNeeded has not removed it first.
                    const auto found = m_quiescenceWaiters.find(id);
                    if (found == m_quiescenceWaiters.end())
                        co_return;
                    // Copied out before the erase, which destroys the entry that holds it.
                    const CheckedContinuation<void> continuation = found->continuation;
                    m_quiescenceWaiters.erase(found);
                    continuation.resume();
                },
                m_executor);
            m_tasks.add(timer);
            m_quiescenceWaiters.insert(id, QuiescenceWaiter { std::move(continuation), timer });
        },
        { .name = "localWhisper.quiescence", .fallback = std::monostate {} });
    // Asked again, because the wait ends in the same way whether the engine fell idle or the time
    // ran out.
    co_return isQuiescent();
}

QCoro::Task<void> LocalWhisperTranscription::unloadAfterShutdownIfQuiescent()
{
    // Tested again at the start, since this may run some time after it was scheduled and an
    // inference must not lose its model midway.
    if (!m_isShutDown || !isQuiescent())
        co_return;
    if (std::shared_ptr<WhisperPipeline> pipeline = std::exchange(m_pipeline, nullptr)) {
        try {
            co_await pipeline->unloadModels(TaskContext());
        } catch (const Error &error) {
            qCWarning(
                Log::transcribe, "local Whisper unload failed: %s", qUtf8Printable(Log::privateValue(error.message())));
        }
    }
}

QCoro::Task<void> LocalWhisperTranscription::shutdownOnActor(TaskContext context)
{
    // A second call skips the marking but still waits, so it too returns after the unload or the
    // timeout.
    if (!m_isShutDown) {
        m_isShutDown = true;
        m_streamTails.clear();
        ++m_lifecycleEpoch;
        // Unlike discardPipeline, this keeps the handle. isQuiescent therefore stays false until
        // preparedPipeline has dealt with the cancelled setup and its instance.
        if (m_setupTask.isValid())
            m_setupTask.cancel();
        // Has to precede the wait below, or queued inferences could hold the engine busy until the
        // timeout.
        m_inferenceSlot.letGoAll();
    }
    // Waits two seconds at most. If work is still running then, the unload is left to
    // notifyQuiescenceIfNeeded.
    if (co_await waitForQuiescence(context, 2.0)) {
        co_await unloadAfterShutdownIfQuiescent();
        co_return;
    }
    qCInfo(Log::transcribe, "local Whisper retirement is still busy; deferring model unload");
}

// --- Glossary and samples ---------------------------------------------------------------------

std::optional<QList<int>> LocalWhisperTranscription::glossaryPromptTokens(const WhisperPipeline &pipeline) const
{
    // Large models get no glossary prompt at all; the test looks at the name, so it covers both
    // large ids.
    if (text::containsIgnoringCase(m_modelName, u"large"_s))
        return std::nullopt;
    const QString terms = Glossary::terms(m_configuredGlossary).join(u", "_s);
    if (terms.isEmpty())
        return std::nullopt;
    const WhisperTokenizer *tokenizer = pipeline.tokenizer();
    if (!tokenizer)
        return std::nullopt;
    QList<int> tokens;
    const int special = tokenizer->specialTokenBegin();
    // The leading space makes the first term encode like a word within a sentence. Ids from
    // specialTokenBegin upwards are control tokens and must not enter a text prompt.
    for (const int token : tokenizer->encode(u" "_s + terms)) {
        if (token < special)
            tokens.append(token);
    }
    if (tokens.isEmpty())
        return std::nullopt;
    return tokens;
}

QList<float> LocalWhisperTranscription::floatSamples(const QByteArray &wav)
{
    const qint64 size = wav.size();
    const uchar *bytes = reinterpret_cast<const uchar *>(wav.constData());
    qint64 payloadStart = -1;
    qint64 payloadEnd = -1;
    // Chunks begin after the 12 bytes of the RIFF header. The loop needs 8 more bytes for an id
    // and a size, so shorter input skips it.
    qint64 offset = 12;
    while (size - offset >= 8) {
        const quint32 chunkSize = qFromLittleEndian<quint32>(bytes + offset + 4);
        const qint64 body = offset + 8;
        if (std::memcmp(bytes + offset, "data", 4) == 0) {
            payloadStart = body;
            // The stated size is cut to the bytes present, so a file that ends early still gives
            // the samples it has.
            payloadEnd = std::min<qint64>(body + qint64(chunkSize), size);
            break;
        }
        // RIFF pads chunks of odd length with one byte: a body of 5 bytes moves the offset on by
        // 6.
        offset = body + qint64(chunkSize) + (chunkSize % 2);
    }
    // With no data chunk, or an empty one, the samples are taken to follow a plain header of 44
    // bytes.
    if (payloadStart < 0 || payloadEnd <= payloadStart) {
        payloadStart = 44;
        payloadEnd = size;
    }
    QList<float> samples;
    if (payloadEnd - payloadStart < 2)
        return samples;
    // Whole 16-bit samples only; an odd last byte is ignored.
    const qint64 count = (payloadEnd - payloadStart) / 2;
    samples.resize(count);
    float *out = samples.data();
    const uchar *in = bytes + payloadStart;
    // Scales to the range from -1 up to just under 1: -32768 becomes -1.0 and 16384 becomes 0.5.
    for (qint64 index = 0; index < count; ++index)
        out[index] = float(qFromLittleEndian<qint16>(in + 2 * index)) / 32768.0f;
    return samples;
}

std::optional<int> LocalWhisperTranscription::generation(const std::optional<QString> &streamID)
{
    if (!streamID)
        return std::nullopt;
    // Takes the first piece that is not empty: "12:mic" and ":12:mic" both give 12, while "mic"
    // gives none.
    const QStringList pieces = streamID->split(u':', Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    const QString &first = pieces.first();
    static const QRegularExpression decimal(u"^[+-]?[0-9]+$"_s);
    if (!decimal.match(first).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = first.toInt(&ok, 10);
    // Digits too large for an int pass the pattern but fail here, and the stream then counts as
    // having no generation.
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<QString> LocalWhisperTranscription::route(const std::optional<QString> &streamID)
{
    if (!streamID || streamID->isEmpty())
        return std::nullopt;
    const int colon = int(streamID->indexOf(u':'));
    if (colon < 0)
        return *streamID;
    // Everything after the first colon is the source, later colons included: "12:mic" gives "mic"
    // and "12:a:b" gives "a:b". For "12:" the part before the colon serves instead, and ":" alone
    // gives none.
    const QString after = streamID->mid(colon + 1);
    if (!after.isEmpty())
        return after;
    const QString before = streamID->left(colon);
    return before.isEmpty() ? std::nullopt : std::optional<QString>(before);
}

bool LocalWhisperTranscription::isCoreMLPredictionFailure(const std::exception_ptr &error)
{
    QString description;
    QString domain;
    QString reason;
    QString suggestion;
    // Rethrowing is how the type inside an exception_ptr is found. Cancellation and unknown types
    // are not failures of this kind, so they do not trigger the compatibility mode.
    try {
        std::rethrow_exception(error);
    } catch (const WhisperRuntimeError &failure) {
        description = failure.message();
        domain = failure.domain();
        reason = failure.failureReason();
        suggestion = failure.recoverySuggestion();
    } catch (const Error &failure) {
        description = failure.message();
    } catch (const CancellationError &) {
        return false;
    } catch (const std::exception &failure) {
        description = QString::fromUtf8(failure.what());
    } catch (...) {
        return false;
    }
    if (description == u"Language detection failed"_s)
        return true;
    // The text is lowercased once, so markers added below must be in lower case to match.
    const QString joined = text::lowercased(QStringList { domain, description, reason, suggestion }.join(u' '));
    static const QStringList markers { u"unable to compute the asynchronous prediction"_s, u"ml program"_s,
        u"mlmodelerrordomain"_s, u"com.apple.coreml"_s, u"e5rt"_s, u"aneprogram"_s };
    for (const QString &marker : markers) {
        if (joined.contains(marker))
            return true;
    }
    return false;
}

std::optional<QString> LocalWhisperTranscription::acceptedAutoLanguage(
    const std::optional<QString> &language, const QSet<QString> &supportedLanguages)
{
    if (!language)
        return std::nullopt;
    // Only the primary code counts: "pt-BR" becomes "pt", which is returned if it is supported. An
    // underscore does not split, so "pt_BR" is looked up whole.
    const QStringList pieces = text::lowercased(*language).split(u'-', Qt::SkipEmptyParts);
    if (pieces.isEmpty() || !supportedLanguages.contains(pieces.first()))
        return std::nullopt;
    return pieces.first();
}

std::optional<LocalWhisperTranscription::RecognizedLanguage> LocalWhisperTranscription::recognizeRecoveryLanguage(
    const QString &text)
{
    // Stands in when the options bring no recogniser; text without a dominant language gives no
    // result rather than a guess.
    const std::optional<LanguageRecognizer::Hypothesis> hypothesis = LanguageRecognizer::dominantLanguage(text);
    if (!hypothesis)
        return std::nullopt;
    return RecognizedLanguage { hypothesis->language, hypothesis->confidence };
}

} // namespace velmora
