#include "Views/HomePanel.h"

#include "Presentation/Presentation.h"

using namespace Qt::StringLiterals;

namespace velmora {

NewCallButton::NewCallButton(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"home.newCall"_s);
    hide();
}

NewCallButton::~NewCallButton() = default;

HistorySection::HistorySection(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"history"_s);
    hide();
}

HistorySection::~HistorySection() = default;

} // namespace velmora
