/*
 * Builds ready-to-draw widgets that show the context panel, its menus and its pickers over a
 * sample call. Each scene makes a SceneHost, puts it in the wanted state, builds the view as a
 * plain child and sizes the host around it. The caller owns the returned host, which in turn owns
 * both the call and the views. Popups and dialogs are turned into ordinary child widgets so that
 * they appear in the host's own picture. The builders run the event loop, so they need an
 * application object.
 */
#include "Views/Context/ContextPanelScenes.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ChatArchiveSearch.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/Context/ContextPanelToolbar.h"
#include "Views/Context/ContextSection.h"
#include "Views/Context/ConversationPickers.h"
#include "Views/Live/RunPromptDock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QThread>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::ContextPanelScenes {

namespace {

// A sample call and the views over it; the views go before the call they show.
class SceneHost final : public QWidget
{
public:
    SceneHost()
        : m_call(std::make_unique<SampleCall>(SampleCall::Stage::recording))
    {
        setAutoFillBackground(true);
        m_call->showContext();
    }
    // Members are destroyed before the QWidget base deletes its children. Without this explicit
    // deletion the views would outlive m_call and hold references into a call that is gone.
    ~SceneHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    Presentation &presentation() const { return m_call->presentation(); }
    SampleCall &call() const { return *m_call; }

private:
    std::unique_ptr<SampleCall> m_call;
};

// Handling one event can post others, such as a layout request after a text change, so several
// rounds are run. The count is fixed, which means slow work on another thread is not waited for.
void settle()
{
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// The popover as the context button opens it, drawn in the picture rather than as a popup.
ContextPopover *popoverIn(SceneHost &host)
{
    auto *popover = new ContextPopover(host.presentation(), &host);
    popover->move(Space::l, Space::l);
    settle();
    popover->adjustSize();
    return popover;
}

// A menu drawn open under its button, as it opens.
void showMenuUnder(QMenu *menu, QWidget *button, QWidget *host)
{
    // The menu is never opened through popup(), so the signal is sent by hand for whatever fills
    // or updates the menu just before it opens.
    Q_EMIT menu->aboutToShow();
    // Qt::Widget makes the menu a child drawn inside the host instead of a popup window. Changing
    // the parent also hides a widget, hence the show() at the end.
    menu->setParent(host, Qt::Widget);
    menu->resize(menu->sizeHint());
    menu->move(button->mapTo(host, QPoint(0, button->height() + Space::xs)));
    menu->show();
}

// `sets` picks the menu and its matching button together, so the menu always lands under the
// button it belongs to.
std::unique_ptr<QWidget> menuScene(bool sets)
{
    auto host = std::make_unique<SceneHost>();
    host->call().showConnectedApps();
    // The archive's chats, without the export's choice waiting.
    host->call().showConversationChoices();
    host->presentation().context().dismissAIDialogChoice();
    ContextPopover *popover = popoverIn(*host);
    ContextPanelToolbar *toolbar = popover->section()->toolbar();
    QMenu *menu = sets ? toolbar->setsMenu() : toolbar->addMenu();
    QWidget *button = sets ? static_cast<QWidget *>(toolbar->setsButton()) : toolbar->addButton();
    // A provisional size with room for the menu; the final one is set once the menu has its place.
    host->resize(popover->width() + 2 * Space::l + 240, 200);
    // Lets show() run the layout and polish steps without a window appearing on the screen.
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    settle();
    showMenuUnder(menu, button, host.get());
    const QRect menuRect = menu->geometry();
    // Fits the host to whichever reaches further, plus a margin. If the popover ends at x 300 and
    // the menu at 340, the width becomes 340 + Space::l.
    host->resize(std::max(popover->geometry().right(), menuRect.right()) + Space::l,
        std::max(popover->geometry().bottom(), menuRect.bottom()) + Space::l);
    return host;
}

// A sheet drawn in the picture, its first read ended.
std::unique_ptr<QWidget> sheetScene(const std::function<QDialog *(SceneHost &)> &make)
{
    auto host = std::make_unique<SceneHost>();
    host->call().showConversationChoices();
    QDialog *sheet = make(*host);
    // A dialog is a window by default; this flag lets the layout hold it as a plain child.
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->addWidget(sheet);
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    settle();
    // The larger of hint and minimum counts for each side: a hint of 400 x 300 with a minimum of
    // 420 x 200 gives 420 x 300, before the margins are added.
    host->resize(sheet->sizeHint().expandedTo(sheet->minimumSize()) + QSize(2 * Space::l, 2 * Space::l));
    return host;
}

} // namespace

std::unique_ptr<QWidget> panel()
{
    auto host = std::make_unique<SceneHost>();
    ContextPopover *popover = popoverIn(*host);
    host->resize(popover->width() + 2 * Space::l, popover->height() + 2 * Space::l);
    return host;
}

std::unique_ptr<QWidget> addMenu()
{
    return menuScene(false);
}

std::unique_ptr<QWidget> setsMenu()
{
    return menuScene(true);
}

std::unique_ptr<QWidget> conversationPicker()
{
    return sheetScene([](SceneHost &host) -> QDialog * {
        auto *picker = new AIDialogPicker(host.presentation().context(), &host);
        picker->resize(460, 380);
        return picker;
    });
}

std::unique_ptr<QWidget> chatArchivePicker()
{
    return sheetScene([](SceneHost &host) -> QDialog * {
        auto *picker = new ChatArchivePicker(host.presentation().context(), &host);
        picker->search().search(QString());
        // The empty query is searched at once, on the picker's worker.
        QElapsedTimer waited;
        waited.start();
        // Events are processed while waiting so that a result from the worker can be delivered to
        // this thread. After 3 seconds the wait ends and the picker is returned as it stands, so a
        // slow search cannot hang the scene.
        while (picker->search().finishedRuns() == 0 && waited.elapsed() < 3000) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return picker;
    });
}

} // namespace velmora::ContextPanelScenes
