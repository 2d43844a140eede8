/*
 * Mirrors command-related state into bindable properties that menus can read, bind to or watch
 * through change signals. The properties offer no setter, so a view changes things by calling a
 * slot and then sees the outcome as a property change. A private refresh step and the reference to
 * the application store sit behind this surface.
 */
#pragma once

#include "Models/QuickPrompt.h"
#include "Platform/Async/TaskContext.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProperty>

#include <qcoro/qcorotask.h>

namespace velmora {

// Both types appear here just as a reference and a pointer, so forward declarations are enough.
// Code that calls into them needs their full headers.
class AppState;
class ChangeCoalescer;

// What the main window's command menus need beyond navigation: which assistant and blind-spot
// commands apply now, the user's own prompts, and the commands themselves.
class CommandsFacade final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canStopAnswer READ canStopAnswer NOTIFY canStopAnswerChanged BINDABLE bindableCanStopAnswer)
    Q_PROPERTY(bool hasUnreadSignal READ hasUnreadSignal NOTIFY hasUnreadSignalChanged BINDABLE bindableHasUnreadSignal)
    Q_PROPERTY(bool hasSignals READ hasSignals NOTIFY hasSignalsChanged BINDABLE bindableHasSignals)
    Q_PROPERTY(bool signalsPaused READ signalsPaused NOTIFY signalsPausedChanged BINDABLE bindableSignalsPaused)
    Q_PROPERTY(
        bool canAnswerPlainly READ canAnswerPlainly NOTIFY canAnswerPlainlyChanged BINDABLE bindableCanAnswerPlainly)
    Q_PROPERTY(QList<QuickPrompt> adaptedPrompts READ adaptedPrompts NOTIFY adaptedPromptsChanged BINDABLE
            bindableAdaptedPrompts)

public:
    // The store is kept by reference and not owned, so it must outlive the facade.
    explicit CommandsFacade(AppState &store, QObject *parent = nullptr);
    ~CommandsFacade() override;

    // The main window's start-up steps, awaited by its start-up task.
    QCoro::Task<void> runWindowStartup(TaskContext context);

    // Reading through value() registers a dependency when it happens inside a Qt binding, so a
    // binding that calls this getter is evaluated again once the property changes.
    bool canStopAnswer() const { return m_canStopAnswer.value(); }
    // In a const method the member's address is a pointer to const, which makes the QBindable
    // read-only: callers can observe or bind to the value but not set it.
    QBindable<bool> bindableCanStopAnswer() const { return &m_canStopAnswer; }
    bool hasUnreadSignal() const { return m_hasUnreadSignal.value(); }
    QBindable<bool> bindableHasUnreadSignal() const { return &m_hasUnreadSignal; }
    bool hasSignals() const { return m_hasSignals.value(); }
    QBindable<bool> bindableHasSignals() const { return &m_hasSignals; }
    bool signalsPaused() const { return m_signalsPaused.value(); }
    QBindable<bool> bindableSignalsPaused() const { return &m_signalsPaused; }
    bool canAnswerPlainly() const { return m_canAnswerPlainly.value(); }
    QBindable<bool> bindableCanAnswerPlainly() const { return &m_canAnswerPlainly; }
    QList<QuickPrompt> customPrompts() const { return m_customPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableCustomPrompts() const { return &m_customPrompts; }
    // The built-in prompts, then the user's, as the current recording adapts them.
    QList<QuickPrompt> adaptedPrompts() const { return m_adaptedPrompts.value(); }
    QBindable<QList<QuickPrompt>> bindableAdaptedPrompts() const { return &m_adaptedPrompts; }

public Q_SLOTS:
    void focusComposer();
    // The parameter type is written with its namespace because moc records it as spelled, and
    // string-based connections and invocations match on that text.
    void runPrompt(const velmora::QuickPrompt &prompt);
    void stopAnswer();
    void askNewestUnreadSignal();
    void dismissNewestSignal();
    void markSignalsSeen();
    // Pauses the blind-spot cards for this call, or resumes them when paused.
    void toggleSignalsPaused();
    void answerPlainlyNext();
    void confirmRecordingConsent();
    void postponeRecordingConsent();
    // Puts the text into the ask composer for the user to edit and send.
    void handToComposer(const QString &text);

Q_SIGNALS:
    // The change signals carry no value; a listener reads the matching getter.
    void canStopAnswerChanged();
    void hasUnreadSignalChanged();
    void hasSignalsChanged();
    void signalsPausedChanged();
    void canAnswerPlainlyChanged();
    void customPromptsChanged();
    void adaptedPromptsChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes = nullptr;

    // Each member is tied to its change signal: assigning a different value emits it, while
    // assigning an equal one, such as false over false, stays silent. The flags start as false and
    // the lists empty.
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CommandsFacade, bool, m_canStopAnswer, false, &CommandsFacade::canStopAnswerChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CommandsFacade, bool, m_hasUnreadSignal, false, &CommandsFacade::hasUnreadSignalChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(CommandsFacade, bool, m_hasSignals, false, &CommandsFacade::hasSignalsChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CommandsFacade, bool, m_signalsPaused, false, &CommandsFacade::signalsPausedChanged)
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CommandsFacade, bool, m_canAnswerPlainly, false, &CommandsFacade::canAnswerPlainlyChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CommandsFacade, QList<QuickPrompt>, m_customPrompts, &CommandsFacade::customPromptsChanged)
    Q_OBJECT_BINDABLE_PROPERTY(
        CommandsFacade, QList<QuickPrompt>, m_adaptedPrompts, &CommandsFacade::adaptedPromptsChanged)
};

} // namespace velmora
