#pragma once

#include "Platform/Settings/UserDefaults.h"
#include "Presentation/LiveSurfaceRules.h"

#include <QObject>
#include <QProperty>
#include <QRect>

#include <functional>
#include <optional>

class QAction;
class QWidget;

namespace velmora {

// The column sizes themselves live with the fold rule.
namespace CopilotLayout {
// `frame` at `width`, kept inside the screen's available area `visible` when the window is on a
// screen: the left edge moves only as far as the right edge needs, never left of the area. With
// `clampToScreen` the width is also cut to the area's.
QRect resizedFrame(QRect frame, int width, std::optional<QRect> visible, bool clampToScreen);
} // namespace CopilotLayout

// Whether the user wants the copilot column, kept under "layout.copilot" (written on every
// assignment, also of the same value), and the window widening that makes room for it.
class CopilotVisibilityStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CopilotVisibilityStore)
    Q_PROPERTY(bool isVisible READ isVisible WRITE setVisible NOTIFY isVisibleChanged BINDABLE bindableIsVisible)

public:
    // Which window to widen: the active window, else the first visible main window, else none.
    using WindowFinder = std::function<QWidget *()>;

    static CopilotVisibilityStore &shared();

    // Reads the initial choice from `defaults` (migrating the older "layout.panes" once); each
    // later assignment is written to `writes` (the standard store in the app).
    explicit CopilotVisibilityStore(
        UserDefaults defaults, UserDefaults writes, WindowFinder findWindow = {}, QObject *parent = nullptr);
    ~CopilotVisibilityStore() override;

    bool isVisible() const { return m_isVisible.value(); }
    void setVisible(bool visible);
    QBindable<bool> bindableIsVisible() { return &m_isVisible; }

    // Shows the column and widens a window narrower than both columns to `threshold`.
    void reveal();
    // At most once per settings store: widens a too-narrow window while the column is wanted.
    void widenOnceIfFolded(UserDefaults &defaults);

    // The View menu's item ("Hide Copilot" / "Show Copilot", Ctrl+\), owned by `parent`.
    QAction *makeToggleAction(QObject *parent);

Q_SIGNALS:
    void isVisibleChanged();

private:
    QWidget *targetWindow() const;
    static void setWidth(QWidget *window, int width, bool clampToScreen);

    UserDefaults m_writes;
    WindowFinder m_findWindow;
    Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(
        CopilotVisibilityStore, bool, m_isVisible, true, &CopilotVisibilityStore::isVisibleChanged)
};

} // namespace velmora
