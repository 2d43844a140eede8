#include "LiveSummaryTab.h"

#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

LiveSummaryTab::LiveSummaryTab(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"live.summary"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::xxl, Space::l, Space::xxl, Space::l);
    auto *note = new ThemedLabel(
        u"A running summary of the call will appear here."_s, Typo::callout, Theme::inkSecondary, this);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch();
}

LiveSummaryTab::~LiveSummaryTab() = default;

} // namespace velmora
