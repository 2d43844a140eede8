/*
 * Shows a sentence as rich text whose colour is written into the markup itself, so both a new
 * sentence and a new ink rebuild the text. `showStatus` derives colour, sentence and visibility
 * from a presentation, and painting catches ink changes that arrive by any other way. Link
 * activation comes back to `activate`, which turns a sign-in target into a signal.
 */
#include "Views/BlindSpotStatusLabel.h"

#include "Presentation/BlindSpotPanelPresentation.h"

namespace velmora {

BlindSpotStatusLabel::BlindSpotStatusLabel(const FontToken &font, DynamicColor color, QWidget *parent)
    : ThemedLabel(QString(), font, color, parent)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, &BlindSpotStatusLabel::activate);
}

BlindSpotStatusLabel::~BlindSpotStatusLabel() = default;

void BlindSpotStatusLabel::setSentence(const QString &sentence)
{
    m_sentence = sentence;
    setAccessibleName(sentence);
    markUp(color().resolve(this));
}

void BlindSpotStatusLabel::showStatus(const BlindSpotPanelPresentation &presentation)
{
    const bool shown = presentation.statusText && presentation.tone != BlindSpotStatusTone::hidden;
    // The colour is set before the sentence because `setSentence` marks up with whatever `color()`
    // resolves to at that moment.
    setColor(presentation.tone == BlindSpotStatusTone::warning ? Theme::amber : Theme::inkTertiary);
    setSentence(shown ? *presentation.statusText : QString());
    setVisible(shown);
}

void BlindSpotStatusLabel::activate(const QString &target)
{
    // The sentence carries no other link; anything else that reaches here is ignored.
    if (BlindSpotStatusText::isSignInLink(target))
        Q_EMIT signInRequested();
}

void BlindSpotStatusLabel::paintEvent(QPaintEvent *event)
{
    const QColor resolved = color().resolve(this);
    if (resolved != m_marked)
        markUp(resolved);
    ThemedLabel::paintEvent(event);
}

void BlindSpotStatusLabel::markUp(const QColor &ink)
{
    // Recorded before the text changes, so the next paint finds equal colours and does not mark up
    // again.
    m_marked = ink;
    setText(BlindSpotStatusText::attributed(m_sentence).richText(ink.name(QColor::HexRgb)));
}

} // namespace velmora

#include "moc_BlindSpotStatusLabel.cpp"
