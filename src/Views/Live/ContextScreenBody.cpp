#include "Views/Live/ContextScreenBody.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/Presentation.h"
#include "Views/ThemedWidgets.h"

#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

ContextScreenBody::ContextScreenBody(Presentation &, std::optional<QString>, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"context.body"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(Space::xxl, Space::xl, Space::xxl, Space::xl);
    auto *line = new ThemedLabel(
        u"Files, folders and notes the copilot reads for this call."_s, Typo::callout, Theme::inkSecondary, content);
    line->setWordWrap(true);
    column->addWidget(line);
    column->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

ContextScreenBody::~ContextScreenBody() = default;

} // namespace velmora
