#pragma once

#include "Platform/Settings/UserDefaults.h"
#include "Platform/Whisper/GgmlWhisperRuntime.h"
#include "Platform/Whisper/WhisperModelSources.h"
#include "Transcription/LocalWhisperTranscription.h"

#include <QString>
#include <QUrl>

#include <memory>

namespace velmora::test {

// The on-device engine a first launch builds for `source`: the ggml runtime fetching it from
// `hub` into `documents`, on the engine's own thread and reporting to the shared download
// monitor, as the app has it.
inline std::shared_ptr<LocalWhisperTranscription> firstLaunchEngine(
    const WhisperModelSource &source, const QUrl &hub, const QString &documents)
{
    GgmlWhisperRuntime::Options runtime;
    runtime.models = { source };
    runtime.hubEndpoint = hub;
    runtime.threads = 1;
    UserDefaults defaults = UserDefaults::inMemory();
    LocalWhisperTranscription::Options options;
    options.model = source.model;
    options.language = QStringLiteral("en");
    LocalWhisperTranscription::Environment environment;
    environment.thermalStateProvider = [] { return ThermalState::nominal; };
    environment.documentsDirectory = [documents]() -> std::optional<QString> { return documents; };
    return std::make_shared<LocalWhisperTranscription>(
        std::make_shared<GgmlWhisperRuntime>(runtime), defaults, options, environment);
}

} // namespace velmora::test
