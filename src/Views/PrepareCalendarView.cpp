#include "Views/PrepareCalendarView.h"

#include "Presentation/Presentation.h"

using namespace Qt::StringLiterals;

namespace velmora {

PrepareCalendarView::PrepareCalendarView(Presentation &, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(u"prepare.sheet"_s);
    setWindowTitle(tr("Prepare a call"));
}

PrepareCalendarView::~PrepareCalendarView() = default;

} // namespace velmora
