#pragma once

#include "Platform/Async/TaskScope.h"

#include <QObject>
#include <QString>

#include <functional>

class QSessionManager;

namespace velmora {

class QuitCleanup;
class Sleeper;

// Every way of quitting (the Quit command, closing the last window without a tray, SIGTERM and
// SIGINT, the session manager) comes here: a call with unsaved speech is saved first, and asked
// about only when that save fails; then the named cleanup jobs run against their 2-second limit
// and the application ends.
class QuitFlow final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QuitFlow)

public:
    enum class Answer { keepRecording, saveAndQuit };

    // What the quit asks. Its first button keeps the app open (the default and the escape), the
    // second saves and quits.
    struct Question
    {
        QString objectName;
        QString title;
        QString informativeText;
        QString keepButton;
        QString quitButton;

        bool operator==(const Question &) const = default;
    };
    // The question for a call that still records ("Keep recording?"), or for a stopped one whose
    // last changes failed to save; asked after the quit's own save failed.
    static Question question(bool recording);

    struct Hooks
    {
        // Asks the question; the default shows it as a warning dialog.
        std::function<Answer(const Question &)> ask;
        // Writes settings and the session store out; runs before every exit.
        std::function<void()> flush;
        // Ends the application normally (the default quits the event loop).
        std::function<void()> quit;
        // Ends the process at once, past the time limit (the default exits with status 0).
        std::function<void()> exitNow;
        // Tells the user a failed save kept the app open.
        std::function<void()> reportFailedSave;
        // Whether the running call holds speech that is not saved yet; nothing is unsaved when
        // empty.
        std::function<bool()> unsavedSpeech;
        // Whether a recording runs, which picks the question; a recording is assumed when empty.
        std::function<bool()> recording;
        // Saves the running call now; false when the save failed (the quit then does not go on).
        // Nothing to save when empty.
        std::function<bool()> save;
    };

    // The cleanup jobs belong to the caller and must outlive the flow.
    QuitFlow(Sleeper &sleeper, QuitCleanup &cleanup, Hooks hooks, QObject *parent = nullptr);
    ~QuitFlow() override;

    // Starts a quit; false when the save failed and the user chose to keep recording, or it
    // failed again. A request while one is finishing does nothing more.
    bool requestQuit();
    bool isFinishing() const { return m_finishing; }

    // SIGTERM and SIGINT become quit requests on the main thread (once per process).
    void followTerminationSignals();
    // The session manager's end-of-session request goes through the same question.
    void commitData(QSessionManager &manager);

Q_SIGNALS:
    void finishing();

private:
    bool confirm(bool interactionAllowed);
    void finish();

    Sleeper &m_sleeper;
    QuitCleanup &m_cleanup;
    Hooks m_hooks;
    bool m_finishing = false;
    TaskScope m_tasks;
};

} // namespace velmora
