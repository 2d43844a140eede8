#pragma once

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

// The audio streams the sound server has open (PulseAudio, or PipeWire through pipewire-pulse):
// which processes play and which record right now.
namespace velmora {

class SerialExecutor;
class TaskContext;

struct SoundServerStream
{
    enum Direction { playback, recording };
    Direction direction = playback;
    // The process behind the stream: the id the server saw on the socket when it gives one
    // (PipeWire), else the one the client announced.
    std::optional<qint64> processID;
    // The client's executable name as it announced it ("application.process.binary").
    QString processBinary;
    // The Flatpak application id the server's sandbox check found, if any.
    std::optional<QString> flatpakID;
    // A corked (paused) stream moves no audio.
    bool corked = false;

    bool operator==(const SoundServerStream &) const = default;
};

class SoundServerStreamReader
{
public:
    virtual ~SoundServerStreamReader();
    // Every playback and recording stream; none when the server cannot be reached or the
    // answer is incomplete. Honours cancellation.
    virtual QCoro::Task<std::optional<QList<SoundServerStream>>> streams(TaskContext context) = 0;
};

// Asks the PulseAudio server (or pipewire-pulse) of this session, over libpulse, on a thread of
// its own so that the main thread never waits on the server. Each read is one short connection.
class PulseAudioStreamReader final : public SoundServerStreamReader
{
public:
    explicit PulseAudioStreamReader(std::chrono::milliseconds timeout = std::chrono::seconds(2));
    ~PulseAudioStreamReader() override;

    static std::shared_ptr<PulseAudioStreamReader> shared();

    QCoro::Task<std::optional<QList<SoundServerStream>>> streams(TaskContext context) override;

private:
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<SerialExecutor> m_executor;
};

} // namespace velmora
