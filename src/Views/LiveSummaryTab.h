#pragma once

#include <QWidget>

namespace velmora {

// The Live Summary tab. The live summary service does not exist yet, so the tab says that a
// briefing of the call will appear here and offers nothing to press.
class LiveSummaryTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryTab)

public:
    explicit LiveSummaryTab(QWidget *parent = nullptr);
    ~LiveSummaryTab() override;
};

} // namespace velmora
