#include "Views/CopilotChips.h"

namespace velmora {

ThemeChip::ThemeChip(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    hide();
}

ThemeChip::~ThemeChip() = default;

RoleChip::RoleChip(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    hide();
}

RoleChip::~RoleChip() = default;

AddCounterpartChip::AddCounterpartChip(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    hide();
}

AddCounterpartChip::~AddCounterpartChip() = default;

CounterpartsTokens::CounterpartsTokens(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    hide();
}

CounterpartsTokens::~CounterpartsTokens() = default;

} // namespace velmora
