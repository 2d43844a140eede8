#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// What needs attention now on the home screen: the last error, meetings under way or starting
// soon with their briefs, the calendar-context banners and the hidden meetings.
class FocusSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusSection)

public:
    explicit FocusSection(Presentation &presentation, QWidget *parent = nullptr);
    ~FocusSection() override;
};

} // namespace velmora
