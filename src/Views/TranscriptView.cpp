#include "TranscriptView.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/SpeakerPalette.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/Presentation.h"
#include "Presentation/TranscriptFacade.h"
#include "Presentation/TranscriptModel.h"

#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// A line as a speaker caption over its wrapped text.
class LineDelegate final : public QStyledItemDelegate
{
public:
    explicit LineDelegate(QListView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    { }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRect frame = option.rect.adjusted(Space::xxl, Space::xs, -Space::xxl, -Space::xs);
        const bool provisional = index.data(TranscriptModel::ProvisionalRole).toBool();
        const QString label = index.data(TranscriptModel::AttributionLabelRole).toString();
        painter->save();
        int top = frame.top();
        if (!label.isEmpty()) {
            painter->setFont(Typo::font(Typo::label));
            painter->setPen(speakerColor(index).resolve(m_view));
            const int height = QFontMetrics(painter->font()).height();
            painter->drawText(
                QRect(frame.left(), top, frame.width(), height), Qt::AlignLeft | Qt::TextSingleLine, label);
            top += height + Space::xxs;
        }
        painter->setFont(Typo::font(Typo::body));
        painter->setPen((provisional ? Theme::inkTertiary : Theme::ink).resolve(m_view));
        painter->drawText(QRect(frame.left(), top, frame.width(), frame.bottom() - top + 1),
            Qt::AlignLeft | Qt::TextWordWrap, index.data(TranscriptModel::TextRole).toString());
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const int width
            = std::max(1, option.rect.width() > 0 ? option.rect.width() : m_view->viewport()->width()) - 2 * Space::xxl;
        int height = 2 * Space::xs;
        if (!index.data(TranscriptModel::AttributionLabelRole).toString().isEmpty())
            height += QFontMetrics(Typo::font(Typo::label)).height() + Space::xxs;
        height += QFontMetrics(Typo::font(Typo::body))
                      .boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap,
                          index.data(TranscriptModel::TextRole).toString())
                      .height();
        return { width, height };
    }

private:
    static DynamicColor speakerColor(const QModelIndex &index)
    {
        const auto source = TranscriptSource::Value(index.data(TranscriptModel::SourceRole).toInt());
        const QVariant speaker = index.data(TranscriptModel::SpeakerRole);
        return SpeakerPalette::color(TranscriptEntry(QUuid(), TranscriptSource(source), {}, QDateTime(),
            speaker.isNull() ? std::nullopt : std::optional<QString>(speaker.toString())));
    }

    QListView *m_view;
};

} // namespace

TranscriptView::TranscriptView(Presentation &presentation, QWidget *parent)
    : QListView(parent)
{
    setObjectName(u"transcript.list"_s);
    setAccessibleName(u"Transcript"_s);
    setModel(presentation.transcript().model());
    setItemDelegate(new LineDelegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setWordWrap(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // Follow the newest line only while the reader is at the end.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this](int value) { m_following = value >= verticalScrollBar()->maximum() - 24; });
    const auto follow = [this] {
        if (m_following)
            scrollToBottom();
    };
    connect(model(), &QAbstractItemModel::rowsInserted, this, follow, Qt::QueuedConnection);
    connect(model(), &QAbstractItemModel::dataChanged, this, follow, Qt::QueuedConnection);
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    if (model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setFont(Typo::font(Typo::callout));
    painter.setPen(Theme::inkTertiary.resolve(this));
    painter.drawText(viewport()->rect().adjusted(Space::xxl, Space::l, -Space::xxl, 0), Qt::AlignLeft | Qt::AlignTop,
        u"The transcript appears here once the call starts."_s);
}

} // namespace velmora
