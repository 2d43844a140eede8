#pragma once

#include <QMainWindow>

#include <functional>

class QMenu;

namespace velmora {

class ContentView;
class CopilotVisibilityStore;
class Presentation;

// The app's main window: the root view and the command menus.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int defaultWidth = 1080;
    static constexpr int defaultHeight = 840;
    static constexpr int minimumSide = 480;

    MainWindow(Presentation &presentation, CopilotVisibilityStore &copilot, QWidget *parent = nullptr);
    ~MainWindow() override;

    ContentView *content() const { return m_content; }
    // Decides what closing the window does; returning false keeps it open. Without one it closes.
    void setCloseHandler(std::function<bool()> handler) { m_closeHandler = std::move(handler); }

Q_SIGNALS:
    void quitRequested();
    // From the File menu (Ctrl+,) or the command palette: whoever owns the settings window opens it.
    void settingsRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus(Presentation &presentation, CopilotVisibilityStore &copilot);
    void rebuildPrompts(Presentation &presentation);

    ContentView *m_content;
    QMenu *m_prompts = nullptr;
    std::function<bool()> m_closeHandler;
};

} // namespace velmora
