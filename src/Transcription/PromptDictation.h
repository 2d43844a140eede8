#pragma once

#include "Platform/Async/TaskScope.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class Clock;
class Sleeper;
class TranscriptionService;
class UserDefaults;

// Speaking a question into the assistant's prompt: records the microphone while dictation is on,
// and on stop sends the whole take as one 16 kHz WAV chunk to a transcription service and returns
// the text. Runs on the main thread; the microphone's blocks are converted on its delivery thread
// and hop here, where generation checks drop blocks that arrive after a stop, cancel or new start.
class PromptDictation final : public QObject
{
    Q_OBJECT

public:
    struct State
    {
        enum Kind { idle, listening, transcribing, failed };
        Kind kind = idle;
        QString message; // the failure shown to the user
        friend bool operator==(const State &, const State &) = default;
    };

    struct LocalSettings
    {
        QString language;
        QString glossary;
        QString localModel;
        bool compatibilityMode = false;
        friend bool operator==(const LocalSettings &, const LocalSettings &) = default;
    };

    using Deliver = std::function<void(std::vector<qint16> samples)>;
    // How audio is recorded: `start` begins delivering 16 kHz mono blocks to the handler on the
    // main thread (throws when capture cannot start); `stop` ends it.
    struct Capture
    {
        std::function<QCoro::Task<void>(TaskContext context, Deliver deliver)> start;
        std::function<void()> stop;
        // The user's microphone with the noise-suppression setting of `defaults` (read per take).
        static Capture microphone(UserDefaults defaults);
    };

    // Builds the owned on-device fallback (the local Whisper engine comes from its own subsystem).
    using LocalFallbackFactory = std::function<std::shared_ptr<TranscriptionService>(const LocalSettings &settings)>;

    static constexpr std::chrono::seconds kAutoStop { 120 };
    static constexpr std::chrono::milliseconds kMinimumTake { 400 };

    PromptDictation(std::shared_ptr<TranscriptionService> transcriber, bool borrowingLocalProvider, Capture capture,
        Clock &clock, Sleeper &sleeper, LocalFallbackFactory localFallbackFactory);
    ~PromptDictation() override;
    Q_DISABLE_COPY_MOVE(PromptDictation)

    QCoro::Task<void> start(TaskContext context);
    QCoro::Task<std::optional<QString>> stopAndTranscribe(TaskContext context);
    void cancel();
    void clearError();
    void useLocalFallback(const LocalSettings &settings);
    void installTranscriber(
        std::shared_ptr<TranscriptionService> service, std::optional<LocalSettings> ownedLocalSettings);
    // The store sets this alone when it already lent dictation its own local engine.
    void setBorrowingLocalProvider(bool borrowing) { m_borrowingLocalProvider = borrowing; }

    State state() const { return m_state; }
    float level() const { return m_level; }
    bool borrowingLocalProvider() const { return m_borrowingLocalProvider; }
    std::optional<LocalSettings> ownedLocalSettings() const { return m_ownedLocalSettings; }
    std::shared_ptr<TranscriptionService> transcriber() const { return m_transcriber; }
    quint64 generation() const { return m_generation; }

Q_SIGNALS:
    void stateChanged();
    void levelChanged();
    // The text of a take that ended on the time limit, for the composer (nothing when empty).
    void autoStopTranscribed(const QString &text);

private:
    void setState(State state);
    void setLevel(float level);
    void absorb(quint64 generation, const std::vector<qint16> &block);
    QCoro::Task<std::optional<QString>> endTake(TaskContext context);

    State m_state;
    float m_level = 0;
    Capture m_capture;
    Clock &m_clock;
    Sleeper &m_sleeper;
    LocalFallbackFactory m_makeLocalFallback;
    std::shared_ptr<TranscriptionService> m_transcriber;
    bool m_borrowingLocalProvider = false;
    std::optional<LocalSettings> m_ownedLocalSettings;
    quint64 m_generation = 0;
    std::vector<qint16> m_samples;
    std::optional<QDateTime> m_startedAt;
    AnyTaskHandle m_autoStop;
    // Every task of the dictation; closed first in the destructor.
    TaskScope m_tasks;
};

} // namespace velmora
