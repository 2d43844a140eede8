#include "Views/Live/LiveSurface.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Views/CopilotLayout.h"

#include <QHBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

LiveSurface::LiveSurface(
    CopilotVisibilityStore &copilot, QWidget *meetingColumn, QWidget *copilotColumn, QWidget *parent)
    : QWidget(parent)
    , m_copilot(copilot)
    , m_copilotColumn(copilotColumn)
    , m_edgeTab(new StyledButton(QuietButtonStyle { true }, tr("Copilot"), u"live.copilotEdgeTab"_s))
{
    setObjectName(u"live.surface"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    meetingColumn->setMinimumWidth(CopilotLayout::meetingMinWidth);
    row->addWidget(meetingColumn, 1);
    copilotColumn->setFixedWidth(CopilotLayout::copilotWidth);
    row->addWidget(copilotColumn);
    m_edgeTab->setToolTip(tr("Show Copilot (Ctrl+\\)"));
    row->addWidget(m_edgeTab, 0, Qt::AlignVCenter);
    connect(m_edgeTab, &QAbstractButton::clicked, &copilot, &CopilotVisibilityStore::reveal);
    connect(&copilot, &CopilotVisibilityStore::isVisibleChanged, this, &LiveSurface::placeColumns);
    placeColumns();
}

LiveSurface::~LiveSurface() = default;

bool LiveSurface::showsCopilotColumn() const
{
    return m_copilot.isVisible() && width() >= CopilotLayout::threshold;
}

void LiveSurface::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeColumns();
}

void LiveSurface::placeColumns()
{
    const bool column = showsCopilotColumn();
    m_copilotColumn->setVisible(column);
    m_edgeTab->setVisible(!column);
}

} // namespace velmora
