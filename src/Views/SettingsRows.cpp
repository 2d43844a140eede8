/*
 * The building blocks of a settings page: labels, card rows, titled sections, a switch and the
 * scrolling page. A page stacks sections, a section stacks rows, and a row holds a label beside
 * its control; adding a widget to one of these layouts hands its ownership to the Qt parent. The
 * card and the switch paint themselves and resolve theme colours on each paint, so a repaint is
 * enough to pick up new ones.
 */
#include "Views/SettingsRows.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr FontToken labelTitle { Typo::callout.size, QFont::Medium };
} // namespace

SettingLabel::SettingLabel(const QString &title, const QString &symbol, QWidget *parent)
    : QWidget(parent)
    , m_title(new ThemedLabel(title, labelTitle, Theme::inkSecondary))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SymbolView(symbol, 12, Theme::accent, 16), 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    setAccessibleName(title);
}

SettingLabel::~SettingLabel() = default;

QString SettingLabel::title() const
{
    return m_title->text();
}

// Keeps the accessible name equal to the visible title, as the constructor does.
void SettingLabel::setTitle(const QString &title)
{
    m_title->setText(title);
    setAccessibleName(title);
}

SettingsRow::SettingsRow(QWidget *parent)
    : QWidget(parent)
    , m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(Space::m, Space::s, Space::m, Space::s);
    m_row->setSpacing(Space::m);
}

// The label takes the spare width through its stretch of 1, which pushes the control to the far
// edge. A null control is allowed and leaves the label the whole row.
SettingsRow::SettingsRow(QWidget *label, QWidget *control, QWidget *parent)
    : SettingsRow(parent)
{
    m_row->addWidget(label, 1, Qt::AlignVCenter);
    if (control)
        m_row->addWidget(control, 0, Qt::AlignVCenter);
}

SettingsRow::~SettingsRow() = default;

// The returned stack has no parent, so the caller must add it to a layout or own it. It takes over
// the label. The pointer handed out through the last argument belongs to the stack and is valid as
// long as the stack lives.
QWidget *SettingsRow::explained(QWidget *label, const QString &explanation, ThemedLabel **explanationLabel)
{
    auto *stack = new QWidget;
    auto *layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(label);
    auto *text = new ThemedLabel(explanation, Typo::caption, Theme::inkSecondary);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (explanationLabel)
        *explanationLabel = text;
    return stack;
}

void SettingsRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    painter.fillPath(card, Theme::surface.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the border inside the
    // widget: at a width of 100 the left stroke covers 0 to 1 and the right one 99 to 100. Without
    // it the outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
}

SettingsSection::SettingsSection(const QString &title, const QString &caption, QWidget *parent)
    : QWidget(parent)
    , m_content(new QVBoxLayout)
    , m_caption(new ThemedLabel(caption, Typo::caption, Theme::inkTertiary))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new SectionLabel(title));
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(Space::s);
    // Rows go into this inner layout, so one added later still lands above the caption.
    layout->addLayout(m_content);
    m_caption->setWordWrap(true);
    m_caption->setContentsMargins(0, Space::xxs, 0, 0);
    layout->addWidget(m_caption);
}

SettingsSection::~SettingsSection() = default;

void SettingsSection::addRow(QWidget *row)
{
    m_content->addWidget(row);
}

void SettingsSection::setCaption(const QString &caption)
{
    m_caption->setText(caption);
}

SettingsSwitch::SettingsSwitch(const QString &accessibleName, const QString &identifier, QWidget *parent)
    : QAbstractButton(parent)
{
    // Makes a click flip the checked state, which the painting reads to place the knob.
    setCheckable(true);
    setAccessibleName(accessibleName);
    setObjectName(identifier);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SettingsSwitch::~SettingsSwitch() = default;

// Derives the shape from the height. At 34 x 20 the track is 32 x 18 with a radius of 9 and the
// knob is 14 wide, running from x = 3 to 17 when off and from 17 to 31 when on, 2 px from the
// track's edge either way.
void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    const QColor fill = isChecked() ? Theme::accent.resolve(this) : Theme::surfaceSunken.resolve(this);
    // Set before the first drawing call, so a disabled switch dims its track and knob alike.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? Theme::onAccent.resolve(this) : Theme::surface.resolve(this));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (hasFocus())
        paintFocusRing(this, 2);
}

SettingsPage::SettingsPage(int width, QWidget *parent)
    : QScrollArea(parent)
    , m_column(new QVBoxLayout)
{
    setFixedSize(width, pageHeight);
    setFrameShape(QFrame::NoFrame);
    // Ties the body's width to the viewport, so long captions wrap; with the horizontal bar off,
    // wider content could not be scrolled to.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *body = new QWidget;
    body->setObjectName(u"settings.page.body"_s);
    auto *outer = new QVBoxLayout(body);
    outer->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    outer->setSpacing(0);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(Space::xl);
    outer->addLayout(m_column);
    // Takes the spare height below the sections, so a short page stays at the top. Sections join
    // the nested column and so stay above this stretch.
    outer->addStretch(1);
    setWidget(body);
    viewport()->setAutoFillBackground(false);
    // Has to follow setWidget, which turns the body's background fill on.
    body->setAutoFillBackground(false);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::addSection(QWidget *section)
{
    m_column->addWidget(section);
}

// With a null parent the label stays parentless and belongs to the caller until a layout takes it.
QWidget *makeReadingSizeLabel(QWidget *parent)
{
    auto *label = SettingsRow::explained(new SettingLabel(u"Reading text size"_s, u"textformat.size"_s),
        u"Scales the transcript and the assistant answer."_s);
    label->setParent(parent);
    return label;
}

} // namespace velmora

#include "moc_SettingsRows.cpp"
