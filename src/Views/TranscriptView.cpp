#include "TranscriptView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptFacade.h"
#include "Presentation/TranscriptModel.h"
#include "Views/JumpToLatestButton.h"
#include "Views/SelectableTranscriptText.h"

#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

TranscriptView::TranscriptView(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_text(new SelectableTranscriptText(*presentation.transcript().model(), this))
    , m_jump(new JumpToLatestButton(u"Jump to latest transcript"_s, u"transcript.jumpToLatest"_s, this))
{
    setObjectName(u"transcript.view"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
    m_jump->setVisible(!m_text->followsLatest());
    m_jump->raise();
    connect(m_text, &SelectableTranscriptText::followsLatestChanged, this, [this](bool follows) {
        m_jump->setVisible(!follows);
        placeJumpButton();
    });
    connect(m_jump, &QAbstractButton::clicked, this, [this] { m_text->setFollowsLatest(true); });
    // The placeholder shows through the text while there is nothing to show.
    TranscriptModel *model = presentation.transcript().model();
    for (const auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved })
        connect(model, signal, this, [this] { update(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { update(); });
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void TranscriptView::placeJumpButton()
{
    m_jump->adjustSize();
    m_jump->move(width() - m_jump->width() - Space::l, height() - m_jump->height() - Space::l);
    m_jump->raise();
}

void TranscriptView::paintEvent(QPaintEvent *)
{
    if (m_presentation.transcript().model()->rowCount() > 0)
        return;
    QPainter painter(this);
    painter.setFont(Typo::font(Typo::callout));
    painter.setPen(Theme::inkTertiary.resolve(this));
    painter.drawText(rect().adjusted(Space::xxl, Space::l, -Space::xxl, 0), Qt::AlignLeft | Qt::AlignTop,
        u"The transcript appears here once the call starts."_s);
}

} // namespace velmora
