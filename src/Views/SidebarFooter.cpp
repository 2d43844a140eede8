#include "Views/SidebarFooter.h"

#include "Presentation/Presentation.h"

using namespace Qt::StringLiterals;

namespace velmora {

SidebarFooter::SidebarFooter(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"home.footer"_s);
    hide();
}

SidebarFooter::~SidebarFooter() = default;

} // namespace velmora
