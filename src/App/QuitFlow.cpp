/*
 * Decides whether the application may end, and then ends it. A quit request goes through
 * confirm(), which tries to save unsaved speech, and then finish(), which runs the cleanup jobs
 * and leaves by the normal exit or the immediate one. Termination signals join that path through a
 * socket pair. The session manager's request uses only confirm() and a flush: it starts no cleanup
 * and does not end the application itself.
 */
#include "App/QuitFlow.h"

#include "Config/Log.h"
#include "Platform/Async/QuitCleanup.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>
#include <QSocketNotifier>

#include <csignal>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace velmora {

namespace {

// The signal handler writes to [1] and the notifier reads from [0]. They are globals because a
// handler is given no object to work on; -1 means not set up yet.
int g_signalPipe[2] = { -1, -1 };

// Runs in signal context, where only async-signal-safe calls are allowed: write() is one, while Qt
// calls and logging are not.
void forwardSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

QuitFlow::Answer askWithDialog(const QuitFlow::Question &question)
{
    QMessageBox box(QMessageBox::Warning, question.title, question.title);
    box.setObjectName(question.objectName);
    box.setInformativeText(question.informativeText);
    QPushButton *keep = box.addButton(question.keepButton, QMessageBox::RejectRole);
    QPushButton *save = box.addButton(question.quitButton, QMessageBox::AcceptRole);
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == save ? QuitFlow::Answer::saveAndQuit : QuitFlow::Answer::keepRecording;
}

} // namespace

QuitFlow::Question QuitFlow::question(bool recording)
{
    if (recording) {
        return { u"quit.keepRecording"_s, QObject::tr("Keep recording?"),
            QObject::tr(
                "This call is still running and the newest part of it has not been saved yet. Quitting now loses it."),
            QObject::tr("Keep recording"), QObject::tr("Save and quit") };
    }
    // The call has ended; only its last changes failed to be written.
    return { u"quit.unsavedChanges"_s, QObject::tr("Quit without saving?"),
        QObject::tr("The last changes to this call could not be saved. Quitting now loses them."),
        QObject::tr("Don't quit"), QObject::tr("Save and quit") };
}

QuitFlow::QuitFlow(Sleeper &sleeper, QuitCleanup &cleanup, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_sleeper(sleeper)
    , m_cleanup(cleanup)
    , m_hooks(std::move(hooks))
{
    // unsavedSpeech, recording and save get no default here; confirm() checks whether they are
    // empty.
    if (!m_hooks.ask)
        m_hooks.ask = &askWithDialog;
    if (!m_hooks.flush)
        m_hooks.flush = [] {};
    if (!m_hooks.quit)
        // exit(), not quit(): Qt 6's quit() first asks every window to close, and the main
        // window's close is itself a quit request.
        m_hooks.quit = [] { QCoreApplication::exit(0); };
    // _Exit() runs no atexit handlers or static destructors, so a stuck job cannot hold up the
    // process there.
    if (!m_hooks.exitNow)
        m_hooks.exitNow = [] { std::_Exit(0); };
    if (!m_hooks.reportFailedSave) {
        m_hooks.reportFailedSave = [] {
            QMessageBox::warning(nullptr, QObject::tr("Couldn't save the call"),
                QObject::tr("Brindove kept running so that nothing is lost. Try again, or stop the recording first."));
        };
    }
}

QuitFlow::~QuitFlow()
{
    // The coroutine started by finish() captures this object, so its scope is closed before the
    // members it uses are destroyed.
    m_tasks.close();
}

// True lets the quit go on. On a disk that stays full, save() fails, the user picks "Save and
// quit", save() fails again, and the result is false after the failure is reported.
bool QuitFlow::confirm(bool interactionAllowed)
{
    if (!m_hooks.unsavedSpeech || !m_hooks.unsavedSpeech())
        return true;
    // Saved first: the question comes only when that save failed, as it does on a full disk.
    if (!m_hooks.save || m_hooks.save())
        return true;
    qCWarning(Log::general) << "event=quit_save_failed";
    if (!interactionAllowed)
        return false;
    const bool recording = !m_hooks.recording || m_hooks.recording();
    if (m_hooks.ask(question(recording)) == Answer::keepRecording)
        return false;
    // Space may have come back while the question was open, or the call ended and left nothing
    // to save.
    if (m_hooks.unsavedSpeech() && m_hooks.save && !m_hooks.save()) {
        qCWarning(Log::general) << "event=quit_save_failed";
        m_hooks.reportFailedSave();
        return false;
    }
    return true;
}

bool QuitFlow::requestQuit()
{
    if (m_finishing)
        return true;
    if (!confirm(true))
        return false;
    finish();
    return true;
}

void QuitFlow::finish()
{
    // Set before the signal, so a slot that requests a quit again gets true back instead of
    // starting a second cleanup.
    m_finishing = true;
    Q_EMIT finishing();
    m_tasks.spawn([this](TaskContext context) -> QCoro::Task<void> {
        const bool inTime = co_await m_cleanup.run(context, m_sleeper, 2s);
        // Comes after the jobs and before the branch, since exitNow leaves no later chance to
        // write anything.
        m_hooks.flush();
        if (inTime) {
            m_hooks.quit();
        } else {
            qCWarning(Log::general) << "event=quit_cleanup_timed_out";
            m_hooks.exitNow();
        }
    });
}

void QuitFlow::followTerminationSignals()
{
    if (g_signalPipe[0] >= 0)
        return;
    // The pair must exist before the handlers are installed, or a signal would be written to
    // descriptor -1. If it cannot be made, both signals keep their earlier behaviour.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        // Takes the byte out; left unread, it would make the notifier fire again and again.
        [[maybe_unused]] const auto read = ::read(g_signalPipe[0], &byte, 1);
        requestQuit();
    });
    struct sigaction action
    {
    };
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void QuitFlow::commitData(QSessionManager &manager)
{
    // Without permission to interact, a failed save cancels the session's end with no question
    // shown.
    if (!confirm(manager.allowsInteraction())) {
        manager.cancel();
        return;
    }
    m_hooks.flush();
}

} // namespace velmora

#include "moc_QuitFlow.cpp"
