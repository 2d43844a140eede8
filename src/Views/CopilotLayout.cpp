/*
 * Keeps track of whether the copilot is visible, saves that choice and widens the window when
 * there is too little room for it. The toggle action goes through setVisible() or reveal(), and
 * its title follows isVisibleChanged. Window changes pass through setWidth(), which takes the
 * screen's free area and lets resizedFrame() do the arithmetic.
 */
#include "Views/CopilotLayout.h"

#include <QAction>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QScreen>
#include <QWidget>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
const QString copilotKey = u"layout.copilot"_s;
const QString panesKey = u"layout.panes"_s;
const QString widenedKey = u"layout.windowWidened"_s;

// The copilot's own key wins, then the "assistant" flag in the JSON under the panes key, and
// otherwise it is visible. Text that is not a JSON object, or a flag that is not a bool, falls
// through to the default.
bool initialVisibility(UserDefaults &defaults)
{
    if (defaults.contains(copilotKey))
        return defaults.boolValue(copilotKey);
    if (const std::optional<QString> panes = defaults.string(panesKey)) {
        const QJsonDocument document = QJsonDocument::fromJson(panes->toUtf8());
        const QJsonValue assistant = document.object().value(u"assistant"_s);
        if (document.isObject() && assistant.isBool()) {
            // Copied to the copilot's own key, so the next start no longer reads the panes entry.
            defaults.setBool(copilotKey, assistant.toBool());
            return assistant.toBool();
        }
    }
    return true;
}

QWidget *firstMainWindow()
{
    if (QWidget *active = QApplication::activeWindow())
        return active;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window->isVisible() && window->objectName() == u"main.window")
            return window;
    return nullptr;
}
} // namespace

QRect CopilotLayout::resizedFrame(QRect frame, int width, std::optional<QRect> visible, bool clampToScreen)
{
    if (visible) {
        if (clampToScreen)
            width = std::min(width, visible->width());
        // The largest x at which the window still ends inside the area. With an area from 0 to
        // 1000, a frame at 700 and a width of 600, this is 400, so the window moves left to 400. A
        // width of 1200 without clamping gives -200, and max() keeps the left edge at 0.
        const int rightmost = visible->x() + visible->width() - width;
        frame.moveLeft(std::max(visible->x(), std::min(frame.x(), rightmost)));
    }
    frame.setWidth(width);
    return frame;
}

CopilotVisibilityStore &CopilotVisibilityStore::shared()
{
    // Owned by the application object, so the first call must come after that object exists.
    static CopilotVisibilityStore *store
        = new CopilotVisibilityStore(UserDefaults::standard(), UserDefaults::standard(), {}, qApp);
    return *store;
}

CopilotVisibilityStore::CopilotVisibilityStore(
    UserDefaults defaults, UserDefaults writes, WindowFinder findWindow, QObject *parent)
    : QObject(parent)
    , m_writes(std::move(writes))
    , m_findWindow(findWindow ? std::move(findWindow) : WindowFinder(&firstMainWindow))
{
    m_isVisible.setValue(initialVisibility(defaults));
}

CopilotVisibilityStore::~CopilotVisibilityStore() = default;

void CopilotVisibilityStore::setVisible(bool visible)
{
    m_isVisible = visible;
    m_writes.setBool(copilotKey, visible);
}

QWidget *CopilotVisibilityStore::targetWindow() const
{
    return m_findWindow();
}

void CopilotVisibilityStore::setWidth(QWidget *window, int width, bool clampToScreen)
{
    std::optional<QRect> visible;
    if (QScreen *screen = window->screen())
        visible = screen->availableGeometry();
    const QRect frame = CopilotLayout::resizedFrame(window->geometry(), width, visible, clampToScreen);
    window->setGeometry(frame);
}

void CopilotVisibilityStore::reveal()
{
    setVisible(true);
    QWidget *window = targetWindow();
    // Not clamped: the window reaches the threshold even on a narrower screen.
    if (window && window->width() < CopilotLayout::threshold)
        setWidth(window, CopilotLayout::threshold, false);
}

void CopilotVisibilityStore::widenOnceIfFolded(UserDefaults &defaults)
{
    QWidget *window = targetWindow();
    if (!window)
        return;
    // The flag is stored only when the window is really widened, so a start with a wide window or
    // a hidden copilot does not use up the one time.
    if (isVisible() && !defaults.boolValue(widenedKey) && window->width() < CopilotLayout::threshold) {
        defaults.setBool(widenedKey, true);
        setWidth(window, CopilotLayout::defaultWindowWidth, true);
    }
}

QAction *CopilotVisibilityStore::makeToggleAction(QObject *parent)
{
    auto *action = new QAction(parent);
    action->setObjectName(u"main.menu.copilot"_s);
    action->setShortcut(QKeySequence(u"Ctrl+\\"_s));
    const auto retitle = [this, action] { action->setText(isVisible() ? tr("Hide Copilot") : tr("Show Copilot")); };
    retitle();
    // The action is the context object, so the connection ends when the action is destroyed.
    connect(this, &CopilotVisibilityStore::isVisibleChanged, action, retitle);
    connect(action, &QAction::triggered, this, [this] {
        if (isVisible())
            setVisible(false);
        else
            reveal();
    });
    return action;
}

} // namespace velmora

#include "moc_CopilotLayout.cpp"
