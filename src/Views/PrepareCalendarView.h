#pragma once

#include <QDialog>

namespace velmora {

class Presentation;

// The sheet that saves the call's current context for an upcoming calendar meeting or a meeting
// named by hand, optionally applied by itself when that call starts.
class PrepareCalendarView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrepareCalendarView)

public:
    explicit PrepareCalendarView(Presentation &presentation, QWidget *parent = nullptr);
    ~PrepareCalendarView() override;
};

} // namespace velmora
