#include "SpeakerAttributionNotice.h"

#include "DesignSystem/Metrics.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>

namespace velmora {

SpeakerAttributionNotice::SpeakerAttributionNotice(
    const QString &text, const QString &systemImage, const QString &identifier, QWidget *parent)
    : QWidget(parent)
    , m_text(new ThemedLabel(text, Typo::caption, Theme::inkSecondary, this))
{
    setObjectName(identifier);
    setAccessibleName(text);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(systemImage, 12, Theme::inkTertiary, this), 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    row->addWidget(m_text, 1);
}

SpeakerAttributionNotice::~SpeakerAttributionNotice() = default;

QString SpeakerAttributionNotice::text() const
{
    return m_text->text();
}

void SpeakerAttributionNotice::setText(const QString &text)
{
    m_text->setText(text);
    setAccessibleName(text);
}

} // namespace velmora
