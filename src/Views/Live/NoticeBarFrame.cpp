#include "Views/Live/NoticeBarFrame.h"

#include "DesignSystem/Metrics.h"
#include "Presentation/NoticeBars.h"
#include "Views/NoticeCard.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>

namespace velmora {

namespace {

// The symbol stands as tall as the caption's line.
constexpr int noticeSymbolSide = 13;
constexpr double outlineOpacity = 0.45;

} // namespace

NoticeBarFrame NoticeBarFrame::build(QWidget *bar, DynamicColor symbolColor, DynamicColor outline)
{
    NoticeBarFrame frame;
    auto *outer = new QHBoxLayout(bar);
    outer->setContentsMargins(Space::xl, Space::s, Space::xl, 0);
    frame.card = new NoticeCard(Theme::sheet, outline, outlineOpacity, Radius::s, bar);
    frame.card->setMaximumWidth(NoticeBars::maximumWidth);
    // Stretches rather than an alignment, so the card takes its full width and its wrapped text
    // its full height.
    outer->addStretch();
    outer->addWidget(frame.card, 100);
    outer->addStretch();

    frame.row = new QHBoxLayout(frame.card);
    frame.row->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    frame.row->setSpacing(Space::s);
    frame.symbol = new SymbolView({}, noticeSymbolSide, symbolColor, frame.card);
    frame.row->addWidget(frame.symbol, 0, Qt::AlignTop);
    frame.message = new ThemedLabel({}, Typo::caption, Theme::ink, frame.card);
    frame.message->setWordWrap(true);
    frame.row->addWidget(frame.message, 1, Qt::AlignTop);
    return frame;
}

} // namespace velmora
