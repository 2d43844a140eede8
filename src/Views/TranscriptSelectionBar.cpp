/*
 * Builds two small pieces of the transcript: a capsule with two buttons for a selection, and a row
 * that shows transcription in progress. The capsule holds no selection state; its button clicks
 * are passed straight on as its own signals, and the owner decides what follows and when it shows.
 * Both take their colours from theme tokens, and what is painted here resolves them at paint time.
 */
#include "TranscriptSelectionBar.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Depth 5 of the floating-card shadow.
constexpr double shadowStrength = 0.1;
constexpr int clearSide = 20;
constexpr int textIndent = 56;

// The bar at the head of the transcribing row: 2.5 by 16, corners of 1.5, red at 40 %.
class FaintBar final : public QWidget
{
public:
    explicit FaintBar(QWidget *parent)
        : QWidget(parent)
    {
        // Widget sizes are whole pixels, so the 2.5 wide bar gets a width of 3 and its last half
        // pixel stays clear.
        setFixedSize(3, 16);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor red = Theme::recordRed.resolve(this);
        // Scales the token's own alpha instead of replacing it: 1.0 becomes 0.4, and 0.5 would
        // become 0.2.
        red.setAlphaF(red.alphaF() * 0.4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(red);
        painter.drawRoundedRect(QRectF(0, 0, 2.5, 16), 1.5, 1.5);
    }
};

} // namespace

TranscriptSelectionBar::TranscriptSelectionBar(QWidget *parent)
    : QWidget(parent)
    , m_ask(new StyledButton(PrimaryButtonStyle {}, u"Ask about this"_s, u"transcript.selection.ask"_s, this))
    , m_clear(
          new StyledButton(IconButtonStyle { clearSide }, u"Clear selection"_s, u"transcript.selection.clear"_s, this))
{
    setObjectName(u"transcript.selection"_s);
    setAccessibleName(u"Selection"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::l, Space::s, Space::l, Space::s);
    row->setSpacing(Space::m);
    row->addWidget(new ThemedLabel(u"Selection"_s, Typo::callout, Theme::inkSecondary, this), 0, Qt::AlignVCenter);
    row->addWidget(m_ask, 0, Qt::AlignVCenter);
    m_clear->setSymbol(u"xmark"_s);
    m_clear->setToolTip(u"Clear selection"_s);
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    // Fixed in both directions, so a layout would not stretch the capsule beyond its contents.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    softShadow(this, shadowStrength);
    // Signal to signal, so a click reaches the owner with no step in between.
    connect(m_ask, &QAbstractButton::clicked, this, &TranscriptSelectionBar::askRequested);
    connect(m_clear, &QAbstractButton::clicked, this, &TranscriptSelectionBar::clearRequested);
}

TranscriptSelectionBar::~TranscriptSelectionBar() = default;

void TranscriptSelectionBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the half pixel inset keeps the whole outline inside
    // the widget. At a height of 40 the frame is 39 high and the corner radius 19.5, which makes
    // the ends half circles.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    // The fill goes first, as it would otherwise cover the inner half of the outline.
    painter.fillPath(capsule, Theme::surface.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.drawPath(capsule);
}

TranscribingRow::TranscribingRow(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"transcript.transcribing"_s);
    setAccessibleName(u"Transcribing…"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, Space::xs, 0, 0);
    row->setSpacing(Space::m);
    // A clear block rather than a spacer item, so the row's spacing follows it as after any part.
    auto *indent = new QWidget(this);
    indent->setFixedSize(textIndent, 1);
    row->addWidget(indent);
    row->addWidget(new FaintBar(this), 0, Qt::AlignVCenter);
    row->addWidget(new BreathingDots(Theme::recordRed, this), 0, Qt::AlignVCenter);
    row->addWidget(new ThemedLabel(u"Transcribing…"_s, Typo::caption, Theme::inkTertiary, this), 0, Qt::AlignVCenter);
    // Takes up the spare width, so the parts stay together at the left.
    row->addStretch();
}

TranscribingRow::~TranscribingRow() = default;

} // namespace velmora

#include "moc_TranscriptSelectionBar.cpp"
