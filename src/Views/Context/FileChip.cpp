/*
 * Lays out one attached file as a chip with an icon, its name and a remove button, and passes a
 * click on that button to the callback given by the owner.
 */
#include "Views/Context/FileChip.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ContextPanelCopy.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

FileChip::FileChip(const ImportedContextFile &file, std::function<void()> onRemove, QWidget *parent)
    : ContextChipFrame(1.0, Border::solid, parent)
    , m_file(file)
    , m_name(new MiddleElidedLabel(file.name, Typo::callout, Theme::ink, this))
    , m_remove(new StyledButton(
          IconButtonStyle { .size = 18 }, ContextPanelCopy::removeFileLabel(file.name), QString(), this))
{
    setToolTip(file.name);
    setAccessibleName(file.name);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, 6, Space::s, 6);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(u"doc.text"_s, 11, Theme::accent, this));
    row->addWidget(m_name, 1);
    row->addSpacing(Space::xs);
    m_remove->setSymbol(u"xmark"_s);
    m_remove->setToolTip(u"Remove"_s);
    fadeWithHover(m_remove);
    row->addWidget(m_remove);
    // The callback may be empty, as in the sample scenes. It runs inside the button's own click,
    // so an owner that drops the chip there must defer the deletion.
    connect(m_remove, &QAbstractButton::clicked, this, [action = std::move(onRemove)] {
        if (action)
            action();
    });
}

FileChip::~FileChip() = default;

} // namespace velmora

#include "moc_FileChip.cpp"
