#pragma once

#include <QWidget>

class QAbstractButton;

namespace velmora {

class Hairline;
class NavigationFacade;
class Presentation;
class TintedLabel;

// The 44 px header of every screen but the live one: the way back to the call, the title and a
// one-line subtitle, clear of the window's own buttons at the leading edge.
class ScreenHeader final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScreenHeader)

public:
    static constexpr int trafficLightClearance = 78;
    static constexpr int trailingPadding = 22;
    static constexpr int headerHeight = 44;

    ScreenHeader(
        NavigationFacade &navigation, const QString &title, const QString &subtitle, QWidget *parent = nullptr);
    ~ScreenHeader() override;

    QAbstractButton *backButton() const { return m_back; }
    // For a screen whose summary line follows its content.
    void setSubtitle(const QString &subtitle);
    QString subtitle() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QAbstractButton *m_back;
    TintedLabel *m_subtitle = nullptr;
    Hairline *m_separator;
};

// Escape anywhere inside `screen` that nothing nearer the focus took returns to the live screen;
// a layer over the screen that is no child of it (the palette) keeps its own Escape.
void backToLiveOnEscape(QWidget *screen, NavigationFacade &navigation);

// The call's context screen: its header over the context body.
class ContextScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextScreen)

public:
    explicit ContextScreen(Presentation &presentation, QWidget *parent = nullptr);
    ~ContextScreen() override;
};

// The connected-apps screen: its header over the apps body.
class AppsScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppsScreen)

public:
    explicit AppsScreen(Presentation &presentation, QWidget *parent = nullptr);
    ~AppsScreen() override;
};

// A rail screen's frame: `header` over `body`, filling `screen`, Escape back to the call.
void frameRailScreen(QWidget *screen, NavigationFacade &navigation, ScreenHeader *header, QWidget *body);

} // namespace velmora
