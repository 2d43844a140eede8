#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The home screen's status and account bar: a status chip while the recording changes state, is
// paused or in trouble, the account control and the settings button.
class SidebarFooter final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SidebarFooter)

public:
    explicit SidebarFooter(Presentation &presentation, QWidget *parent = nullptr);
    ~SidebarFooter() override;
};

} // namespace velmora
