/*
 * Sets up the main window around its content view and fills the menu bar, where nearly every item
 * forwards straight to the navigation or commands facade. Settings and Quit are the exceptions:
 * they leave as signals of the window, for its owner to act on. Items that depend on state follow
 * the facades' change signals, so the window keeps no copy of that state. The menus are built
 * once, except Prompts, which is emptied and refilled whenever the custom prompts change.
 */
#include "MainWindow.h"

#include "DesignSystem/ReadingTextScaleEnvironment.h"
#include "Models/AppNavigation.h"
#include "Models/QuickPrompt.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/QuickPromptRules.h"
#include "Presentation/TranscriptFacade.h"
#include "Views/ContentView.h"
#include "Views/CopilotLayout.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The menu owns the returned action, so clearing the menu deletes it. The identifier becomes the
// object name, and an empty key sequence means the item has no shortcut.
QAction *addItem(QMenu *menu, const QString &title, const QString &identifier, const QKeySequence &shortcut = {})
{
    QAction *action = menu->addAction(title);
    action->setObjectName(identifier);
    action->setShortcut(shortcut);
    return action;
}

// Keeps `action` enabled exactly while `flag` holds, as the facade announces it.
template<typename Facade, typename Signal>
void enableWhile(QAction *action, Facade *facade, bool (Facade::*flag)() const, Signal changed)
{
    // Rereads the flag on each signal and ignores what the signal carries, so `changed` must be
    // the signal that announces `flag`.
    const auto follow = [action, facade, flag] { action->setEnabled((facade->*flag)()); };
    // Applied once right away, because the signal reports only later changes and a new action
    // starts out enabled.
    follow();
    // The action is the connection's context, so the connection ends with it. Stop the Answer
    // relies on this, as its action is replaced on each rebuild of the Prompts menu.
    QObject::connect(facade, changed, action, follow);
}

} // namespace

// m_content has to exist before buildMenus(), which connects to its settings signal. The
// presentation is kept by reference in a connection made there, so it must outlive the window.
MainWindow::MainWindow(Presentation &presentation, CopilotVisibilityStore &copilot, QWidget *parent)
    : QMainWindow(parent)
    , m_content(new ContentView(presentation, copilot, this))
{
    setObjectName(u"main.window"_s);
    setWindowTitle(u"Brindove"_s);
    setMinimumSize(minimumSide, minimumSide);
    resize(defaultWidth, defaultHeight);
    setCentralWidget(m_content);
    buildMenus(presentation, copilot);
    // Every reading text of the window follows the published scale.
    TranscriptFacade *transcript = &presentation.transcript();
    // The current scale is set by hand first; the connection below covers only changes after this
    // point.
    ReadingTextScale::set(m_content, transcript->readingTextScale());
    connect(transcript, &TranscriptFacade::readingTextScaleChanged, m_content,
        [this, transcript] { ReadingTextScale::set(m_content, transcript->readingTextScale()); });
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent *event)
{
    // An unset handler is skipped, since calling an empty std::function throws. When the handler
    // returns false, the early return keeps the base class from seeing the ignored event.
    if (m_closeHandler && !m_closeHandler()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

// Runs once, from the constructor. The order of the addMenu calls is the order of the menus in the
// bar.
void MainWindow::buildMenus(Presentation &presentation, CopilotVisibilityStore &copilot)
{
    NavigationFacade *navigation = &presentation.navigation();
    CommandsFacade *commands = &presentation.commands();

    // Menu titles carry no mnemonics: Alt with a letter or digit is a command here.
    QMenu *file = menuBar()->addMenu(tr("File"));
    file->setObjectName(u"main.menu.file"_s);
    QAction *settings = addItem(file, tr("Settings…"), u"main.menu.settings"_s, QKeySequence(u"Ctrl+,"_s));
    // The explicit role lets macOS move the item to the application menu without guessing from its
    // title; Quit gets its role for the same reason.
    settings->setMenuRole(QAction::PreferencesRole);
    connect(settings, &QAction::triggered, this, &MainWindow::settingsRequested);
    // Requests from inside the content are passed on through the same signal, so the owner has one
    // place to listen.
    connect(m_content, &ContentView::settingsRequested, this, &MainWindow::settingsRequested);
    file->addSeparator();
    QAction *quit = addItem(file, tr("Quit Brindove"), u"main.menu.quit"_s, QKeySequence(u"Ctrl+Q"_s));
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, this, &MainWindow::quitRequested);

    QMenu *go = menuBar()->addMenu(tr("Go"));
    go->setObjectName(u"main.menu.go"_s);
    // The order here sets both shortcut and object name: Live comes first and gets Ctrl+1 and
    // main.menu.go.1, Home comes fourth and gets Ctrl+4 and main.menu.go.4. Moving an entry
    // changes both.
    const std::pair<AppScreen, QString> screens[] = {
        { AppScreen::live, u"Live"_s },
        { AppScreen::context, u"Context"_s },
        { AppScreen::apps, u"Connected apps"_s },
        { AppScreen::prepare, u"Home"_s },
    };
    int position = 0;
    for (const auto &[screen, title] : screens) {
        ++position;
        QAction *item
            = addItem(go, title, u"main.menu.go.%1"_s.arg(position), QKeySequence(u"Ctrl+%1"_s.arg(position)));
        // The screen is captured by value, so each item keeps its own after the loop and the array
        // are gone.
        connect(item, &QAction::triggered, navigation, [navigation, screen] { navigation->showScreen(screen); });
    }
    go->addSeparator();
    connect(addItem(go, tr("Command Palette…"), u"main.menu.palette"_s, QKeySequence(u"Ctrl+K"_s)), &QAction::triggered,
        navigation, &NavigationFacade::openPalette);
    connect(addItem(go, tr("Focus the Prompt Box"), u"main.menu.focusPrompt"_s, QKeySequence(u"Ctrl+L"_s)),
        &QAction::triggered, commands, &CommandsFacade::focusComposer);

    QMenu *view = menuBar()->addMenu(tr("View"));
    view->setObjectName(u"main.menu.view"_s);
    view->addAction(copilot.makeToggleAction(this));

    QMenu *help = menuBar()->addMenu(tr("Help"));
    help->setObjectName(u"main.menu.help"_s);
    connect(addItem(help, tr("Show Me Around"), u"main.menu.tour"_s), &QAction::triggered, navigation,
        &NavigationFacade::requestTour);
    connect(addItem(help, tr("Explain the Panels"), u"main.menu.walkthrough"_s), &QAction::triggered, navigation,
        &NavigationFacade::requestWalkthrough);
    connect(addItem(help, tr("Recap of This Call"), u"main.menu.recap"_s, QKeySequence(u"Ctrl+Shift+R"_s)),
        &QAction::triggered, navigation, &NavigationFacade::requestRecap);

    // The menu itself is kept in a member and only its items are replaced, so it holds its place
    // in the bar across rebuilds.
    m_prompts = menuBar()->addMenu(tr("Prompts"));
    m_prompts->setObjectName(u"main.menu.prompts"_s);
    rebuildPrompts(presentation);
    connect(
        commands, &CommandsFacade::customPromptsChanged, this, [this, &presentation] { rebuildPrompts(presentation); });

    QMenu *signals_ = menuBar()->addMenu(tr("Ridav Uzivu"));
    signals_->setObjectName(u"main.menu.signals"_s);
    QAction *ask = addItem(
        signals_, tr("Ask the Newest Unread Blind Spot"), u"main.menu.signals.ask"_s, QKeySequence(u"Alt+A"_s));
    connect(ask, &QAction::triggered, commands, &CommandsFacade::askNewestUnreadSignal);
    // Asking needs an unread signal, while the two items below need only some signal. Once
    // everything is read, this one is disabled and Dismiss stays available.
    enableWhile(ask, commands, &CommandsFacade::hasUnreadSignal, &CommandsFacade::hasUnreadSignalChanged);
    QAction *dismiss = addItem(
        signals_, tr("Dismiss the Newest Blind Spot"), u"main.menu.signals.dismiss"_s, QKeySequence(u"Alt+D"_s));
    connect(dismiss, &QAction::triggered, commands, &CommandsFacade::dismissNewestSignal);
    enableWhile(dismiss, commands, &CommandsFacade::hasSignals, &CommandsFacade::hasSignalsChanged);
    signals_->addSeparator();
    QAction *markRead = addItem(signals_, tr("Mark Signals as Read"), u"main.menu.signals.markRead"_s);
    connect(markRead, &QAction::triggered, commands, &CommandsFacade::markSignalsSeen);
    enableWhile(markRead, commands, &CommandsFacade::hasSignals, &CommandsFacade::hasSignalsChanged);
    signals_->addSeparator();
    // Created without a title; retitle fills it in below, before the menu can be opened.
    QAction *pause = addItem(signals_, QString(), u"main.menu.signals.pause"_s);
    // The title names what a click will do, not the present state: while paused it offers Resume.
    const auto retitle = [pause, commands] {
        pause->setText(
            commands->signalsPaused() ? tr("Resume Ridav Uzivu for This Call") : tr("Pause Ridav Uzivu for This Call"));
    };
    retitle();
    connect(commands, &CommandsFacade::signalsPausedChanged, pause, retitle);
    connect(pause, &QAction::triggered, commands, &CommandsFacade::toggleSignalsPaused);

    QMenu *edit = menuBar()->addMenu(tr("Edit"));
    edit->setObjectName(u"main.menu.edit"_s);
    QAction *plainly
        = addItem(edit, tr("Answer Plainly Next"), u"main.menu.answerPlainly"_s, QKeySequence(u"Ctrl+Shift+A"_s));
    connect(plainly, &QAction::triggered, commands, &CommandsFacade::answerPlainlyNext);
    enableWhile(plainly, commands, &CommandsFacade::canAnswerPlainly, &CommandsFacade::canAnswerPlainlyChanged);
}

// Runs first from buildMenus() and then on every change of the custom prompts. It rebuilds
// everything from nothing: pinned prompts, the other built-in ones, custom ones if there are some,
// then Stop.
void MainWindow::rebuildPrompts(Presentation &presentation)
{
    CommandsFacade *commands = &presentation.commands();
    // Deletes the old actions along with their connections and shortcuts. Were they left, two
    // actions would claim Alt+1 and Qt would treat the key as ambiguous.
    m_prompts->clear();
    const auto addPrompt = [&](const QuickPrompt &prompt, const QKeySequence &shortcut) {
        // A title's "&" is the user's, not a mnemonic.
        QAction *item = addItem(
            m_prompts, PromptChipText::escapedMnemonic(prompt.title), u"main.menu.prompt."_s + prompt.id, shortcut);
        // The prompt is captured by copy, because the lists it comes from end with this function
        // while the action lives on.
        connect(item, &QAction::triggered, commands, [commands, prompt] { commands->runPrompt(prompt); });
    };
    // The six pinned prompts in their digit order, on Alt+digit (Ctrl+digit picks a screen).
    QList<QuickPrompt> pinned;
    QList<QuickPrompt> others;
    // A prompt with a digit is pinned; the rest keep the order of QuickPrompts::all() and get no
    // shortcut.
    for (const QuickPrompt &prompt : QuickPrompts::all())
        (PromptShortcuts::digit(prompt.id) ? pinned : others).append(prompt);
    // Digits arriving as 3, 1, 2 end up as 1, 2, 3. Dereferencing is sound because only prompts
    // that have a digit were put in this list.
    std::stable_sort(pinned.begin(), pinned.end(), [](const QuickPrompt &a, const QuickPrompt &b) {
        return *PromptShortcuts::digit(a.id) < *PromptShortcuts::digit(b.id);
    });
    for (const QuickPrompt &prompt : pinned)
        addPrompt(prompt, QKeySequence(u"Alt+%1"_s.arg(*PromptShortcuts::digit(prompt.id))));
    m_prompts->addSeparator();
    for (const QuickPrompt &prompt : others)
        addPrompt(prompt, {});
    // Read afresh on each rebuild, so added, renamed and removed prompts are all picked up here.
    const QList<QuickPrompt> custom = commands->customPrompts();
    if (!custom.isEmpty()) {
        m_prompts->addSeparator();
        for (const QuickPrompt &prompt : custom)
            addPrompt(prompt, {});
    }
    m_prompts->addSeparator();
    QAction *stop = addItem(m_prompts, tr("Stop the Answer"), u"main.menu.stopAnswer"_s, QKeySequence(u"Ctrl+."_s));
    connect(stop, &QAction::triggered, commands, &CommandsFacade::stopAnswer);
    // The new action reads canStopAnswer at once, so a rebuild in the middle of an answer leaves
    // Stop enabled.
    enableWhile(stop, commands, &CommandsFacade::canStopAnswer, &CommandsFacade::canStopAnswerChanged);
}

} // namespace velmora

#include "moc_MainWindow.cpp"
