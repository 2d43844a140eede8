#include "Views/LiveHistorySuggestionRow.h"

#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

LiveHistorySuggestionRow::LiveHistorySuggestionRow(
    const PastCallSuggestion &suggestion, bool attached, std::function<void()> action, QWidget *parent)
    : QAbstractButton(parent)
    , m_suggestion(suggestion)
    , m_attached(attached)
{
    setObjectName(u"context.pastCall"_s);
    setAccessibleName(u"Suggested past call: "_s + suggestion.title + (attached ? u", attached"_s : QString()));
    setToolTip(attached ? u"Remove this call from the live context"_s : u"Use this call as live context"_s);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, Space::xs, Space::s, Space::xs);
    row->setSpacing(Space::s);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *title = new ThemedLabel(suggestion.title, Typo::callout, Theme::ink, this);
    title->setElidesAtEnd(true);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *reason = new ThemedLabel(suggestion.reason, Typo::caption, Theme::inkMeta, this);
    reason->setElidesAtEnd(true);
    reason->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    texts->addWidget(reason);
    row->addLayout(texts, 1);
    auto *mark = new SymbolView(attached ? u"checkmark.circle.fill"_s : u"plus.circle.fill"_s, 14,
        attached ? Theme::accent : Theme::inkSecondary, this);
    mark->setObjectName(u"context.pastCall.mark"_s);
    mark->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
}

LiveHistorySuggestionRow::~LiveHistorySuggestionRow() = default;

QSize LiveHistorySuggestionRow::sizeHint() const
{
    return layout()->sizeHint();
}

void LiveHistorySuggestionRow::paintEvent(QPaintEvent *)
{
    if (!underMouse() && !m_attached)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
    painter.fillPath(path, (m_attached ? Theme::accentSoft : Theme::surfaceHover).resolve(this));
}

} // namespace velmora
