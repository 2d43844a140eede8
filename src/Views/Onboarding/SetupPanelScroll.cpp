/*
 * Wraps the setup panel in a scroll area whose size hint and maximum height follow the content, so
 * it takes no more room than the panel needs and scrolls when it gets less. Wrapped text makes
 * that height depend on the width, so it is worked out again when the holder's layout changes and
 * when the view is resized.
 */
#include "SetupPanelScroll.h"

#include "DesignSystem/Metrics.h"

#include <QEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora {

SetupPanelScroll::SetupPanelScroll(QWidget *panel, QWidget *parent)
    : QScrollArea(parent)
    , m_holder(new QWidget)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    viewport()->setAutoFillBackground(false);
    m_holder->setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(m_holder);
    layout->setContentsMargins(Space::xxl, Space::m, Space::xxl, 0);
    layout->addWidget(panel);
    setWidget(m_holder);
    m_holder->installEventFilter(this);
}

SetupPanelScroll::~SetupPanelScroll() = default;

int SetupPanelScroll::contentHeight() const
{
    // A viewport without a width yet would give a meaningless wrapped height, so the holder's
    // preferred width stands in.
    const int width = viewport()->width() > 0 ? viewport()->width() : m_holder->sizeHint().width();
    const int height = m_holder->hasHeightForWidth() ? m_holder->heightForWidth(width) : m_holder->sizeHint().height();
    return std::max(height, m_holder->minimumSizeHint().height());
}

QSize SetupPanelScroll::sizeHint() const
{
    return { QScrollArea::sizeHint().width(), contentHeight() };
}

QSize SetupPanelScroll::minimumSizeHint() const
{
    // Never more than a third of the column: the tabs keep the rest.
    const int third = parentWidget() ? parentWidget()->height() / 3 : contentHeight();
    // In a 600 px parent, a 340 px panel may shrink to 200 and a 120 px panel stays at 120; in a
    // 90 px parent the floor is 48.
    return { 0, std::min(contentHeight(), std::max(third, 48)) };
}

bool SetupPanelScroll::eventFilter(QObject *watched, QEvent *event)
{
    // Qt posts this to the holder when something in its layout changes size, is shown or is
    // hidden.
    if (watched == m_holder && event->type() == QEvent::LayoutRequest) {
        setMaximumHeight(contentHeight());
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

void SetupPanelScroll::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    // Wrapping follows the width, and the height the wrapping.
    const int height = contentHeight();
    // Setting the maximum only when it differs avoids a needless further layout pass.
    if (maximumHeight() != height)
        setMaximumHeight(height);
}

} // namespace velmora

#include "moc_SetupPanelScroll.cpp"
