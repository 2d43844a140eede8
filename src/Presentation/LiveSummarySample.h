#pragma once

#include <QObject>

#include <memory>

namespace velmora {

class ContextFacade;
class LiveSummaryFacade;
class NoticesFacade;

// A store of its own with a made-up call and a live summary whose backend answers from a script:
// what the screenshots and the view tests show the Live Summary tab with. Nothing leaves the
// machine.
class LiveSummarySample final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummarySample)

public:
    // Then: a briefing with every part and a recap of four topics; the same briefing after the
    // user picked the risks lens and a refresh failed; a quiet check after it; the first check
    // still running; waiting for speech; Live Summary off; the manual cadence before a briefing.
    // `noBackend`: a build without a backend, after the first check of a call with speech.
    enum class Scene {
        briefing,
        failedAfterBriefing,
        quietAfterBriefing,
        firstRefresh,
        waiting,
        off,
        manual,
        noBackend
    };

    explicit LiveSummarySample(Scene scene, QObject *parent = nullptr);
    ~LiveSummarySample() override;

    LiveSummaryFacade &summary() const;
    ContextFacade &context() const;
    NoticesFacade &notices() const;
    // The backend's next answer: the briefing of the sample (with its recap), a server error,
    // or a quiet "nothing new"; the pass runs when the tab's refresh asks for it.
    enum class Answer { briefing, failure, quiet };
    void answerNext(Answer answer);
    // Adds a line to the call, so that the next refresh has new speech to send.
    void addSpeech();
    // Runs the event loop until no check is in flight.
    void settle();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace velmora
