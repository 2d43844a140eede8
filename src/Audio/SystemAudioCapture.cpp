/*
 * Runs one SystemAudioTapCapture per recording, passes the buffer handler to it and forwards the
 * loss of the sound server to onStopped. When a run ends through stop(), its peak level decides
 * whether the user defaults note that this capture has carried sound.
 */
#include "SystemAudioCapture.h"

#include "Config/Log.h"
#include "Platform/Audio/PulseConnection.h"
#include "SystemAudioTapCapture.h"

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
const QString kTapCaptureProvenKey = u"audio.tapCaptureProven"_s;
}

SystemAudioCapture::SystemAudioCapture(UserDefaults defaults)
    : m_defaults(std::move(defaults))
{ }

SystemAudioCapture::~SystemAudioCapture()
{
    if (m_tapEngine)
        m_tapEngine->stop();
}

bool SystemAudioCapture::isRunning() const
{
    return m_tapEngine != nullptr;
}

QCoro::Task<void> SystemAudioCapture::start(TaskContext context, BufferHandler onBuffer)
{
    if (m_tapEngine)
        m_tapEngine->stop();
    m_onBuffer = std::move(onBuffer);
    auto engine = std::make_unique<SystemAudioTapCapture>();
    engine->onServerLost = [this](const QString &reason) {
        qCCritical(Log::audio, "capture stopped: %s", qUtf8Printable(reason));
        if (onStopped)
            onStopped(SoundServerError(reason));
    };
    co_await engine->start(context, m_onBuffer);
    // Stored only after its start succeeded, so an engine that threw is destroyed here and never
    // becomes the current one.
    m_tapEngine = std::move(engine);
    qCInfo(Log::audio, "sysaudio: engine=tap (sink monitors, own sound left out)");
}

QCoro::Task<void> SystemAudioCapture::stop(TaskContext)
{
    if (m_tapEngine) {
        // Stopped before the peak is read, so no further buffer can raise it, and read before
        // reset() destroys the engine.
        m_tapEngine->stop();
        if (m_tapEngine->sessionPeakRMS() >= kProvenPeakLevel && !m_defaults.boolValue(kTapCaptureProvenKey))
            m_defaults.setBool(kTapCaptureProvenKey, true);
        m_tapEngine.reset();
    }
    m_onBuffer = nullptr;
    co_return;
}

} // namespace velmora
