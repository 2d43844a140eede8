#pragma once

#include <QMainWindow>

namespace velmora {

// The app's main window. The shell fills it in; for now it carries the title, size and menu bar.
class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    static constexpr int defaultWidth = 1080;
    static constexpr int defaultHeight = 840;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;
};

} // namespace velmora
