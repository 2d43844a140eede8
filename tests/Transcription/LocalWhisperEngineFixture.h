/*
 * Runs engines over a single scripted runtime on the main executor, so a test moves time and
 * posted work forward itself. Thermal state and the default recognizer's answer are read through
 * lambdas at each call, so a test may change them at any point, while chunkSeconds is copied when
 * engine() runs and must be set before it. TearDown frees held decodes first, then shuts the
 * engines down one after another.
 */
#pragma once

#include "ScriptedWhisperRuntime.h"

#include "Platform/Settings/UserDefaults.h"
#include "Transcription/LocalModelDownloadMonitor.h"
#include "Transcription/LocalWhisperTranscription.h"
#include "support/RunAsync.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace velmora::test {

// One engine on the test's main thread, with a scripted runtime, test clocks and in-memory
// settings; torn down with a shutdown so no task outlives the test.
class LocalWhisperEngineTest : public ::testing::Test
{
protected:
    using Engine = LocalWhisperTranscription;

    LocalWhisperTranscription &engine(LocalWhisperTranscription::Options options = {})
    {
        if (options.model.isEmpty())
            options.model = QStringLiteral("small");
        if (options.language.isEmpty())
            options.language = QStringLiteral("en");
        if (!options.recognizeLanguage)
            options.recognizeLanguage = [this](const QString &text) {
                recognized.append(text);
                return recognition;
            };
        LocalWhisperTranscription::Environment environment;
        environment.clock = &clock;
        environment.sleeper = &timers;
        environment.executor = &mainExecutor();
        environment.thermalStateProvider = [this] { return thermal; };
        environment.documentsDirectory
            = [this]() -> std::optional<QString> { return home.home() + QStringLiteral("/Documents"); };
        environment.chunkSeconds = chunkSeconds;
        environment.downloadMonitor = &monitor;
        engines.push_back(
            std::make_unique<LocalWhisperTranscription>(runtime, defaults, std::move(options), environment));
        // The vector holds pointers, so a reference returned here stays valid when a later
        // engine() call makes the vector grow.
        return *engines.back();
    }

    TaskHandle<QString> startTranscribe(
        LocalWhisperTranscription &target, QByteArray wav, std::optional<QString> streamID)
    {
        return async::spawn(TaskContext(),
            [&target, wav, streamID](TaskContext context) { return target.transcribe(context, wav, streamID); });
    }

    QString transcribe(LocalWhisperTranscription &target, const QByteArray &wav, std::optional<QString> streamID)
    {
        return runAsync(target.transcribe(TaskContext(), wav, std::move(streamID)));
    }

    static void settle() { async::drainPostedWork(); }

    void TearDown() override
    {
        // Holding is switched off before the queue is emptied; otherwise a waiting chunk that gets
        // the slot next would be held again.
        runtime->pipeline->holdDecodes = false;
        while (runtime->pipeline->releaseOne()) { }
        for (auto &made : engines) {
            auto shutdown
                = async::spawn(TaskContext(), [&made](TaskContext context) { return made->shutdown(context); });
            waitUntil([&] {
                // A shutdown's wait for a running decode is measured on this manual clock, so it
                // can only run out if the clock is advanced here; the step is longer than that
                // wait of about two seconds.
                timers.advance(std::chrono::seconds(3));
                return shutdown.isFinished();
            });
        }
        settle();
        engines.clear();
        settle();
    }

    TempHome home;
    UserDefaults defaults = UserDefaults::inMemory();
    SteppedClock clock;
    ManualClock timers;
    LocalModelDownloadMonitor monitor;
    ThermalState thermal = ThermalState::nominal;
    double chunkSeconds = 6;
    std::optional<LocalWhisperTranscription::RecognizedLanguage> recognition;
    QStringList recognized;
    std::shared_ptr<ScriptedRuntime> runtime = std::make_shared<ScriptedRuntime>();
    // Declared last and so destroyed first, because the engines are given pointers to the clocks
    // and the monitor above.
    std::vector<std::unique_ptr<LocalWhisperTranscription>> engines;
};

inline std::exception_ptr coreMLFailure()
{
    return std::make_exception_ptr(WhisperRuntimeError(
        QStringLiteral("com.apple.CoreML"), QStringLiteral("Unable to compute the asynchronous prediction")));
}

} // namespace velmora::test
