#pragma once

#include <QWidget>

namespace velmora {

class NavigationFacade;

// A screen of the rail other than the live one: its header, and Escape back to the live screen.
// The screens' own bodies arrive with their subsystems; until then the header says what they are.
class RailScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RailScreen)

public:
    RailScreen(NavigationFacade &navigation, const QString &identifier, const QString &title, const QString &subtitle,
        QWidget *parent = nullptr);
    ~RailScreen() override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    NavigationFacade &m_navigation;
};

} // namespace velmora
