#include "Views/FocusSection.h"

#include "Presentation/Presentation.h"

using namespace Qt::StringLiterals;

namespace velmora {

FocusSection::FocusSection(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"focus"_s);
    hide();
}

FocusSection::~FocusSection() = default;

} // namespace velmora
