#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The way out of a saved call opened from History: starts a new empty call; shown only while
// such a call fills the workspace.
class NewCallButton final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(NewCallButton)

public:
    explicit NewCallButton(Presentation &presentation, QWidget *parent = nullptr);
    ~NewCallButton() override;
};

// The home screen's saved calls: header, actions menu, suggested context, rows, the way to the
// past-call browser, and the drop target for exported history.
class HistorySection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistorySection)

public:
    explicit HistorySection(Presentation &presentation, QWidget *parent = nullptr);
    ~HistorySection() override;
};

} // namespace velmora
