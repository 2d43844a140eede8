/*
 * Builds and paints the blind-spot cards: the suggestion card, whose rows depend on what the
 * suggestion holds, and two simple note cards. A suggestion card recreates its rows in rebuild()
 * whenever its suggestion changes, while the card itself, its hover and its animations live on.
 * Its opacity is the product of two values, the dimming of a covered card and the presence used on
 * entering and leaving, both applied through one graphics effect. Button fades are separate
 * effects on the buttons, brought up to date from the hover progress each time a card paints.
 * Presses go out through the callbacks given to the constructor, apart from copying, which the
 * card does itself.
 */
#include "Views/BlindSpotCards.h"

#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/BlindSpotCardText.h"
#include "Views/InlineMarkdownLabel.h"
#include "Views/ThemedWidgets.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace BlindSpotCardViews {

constexpr double restingButtonOpacity = 0.35;
constexpr double coveredOpacity = 0.62;
constexpr FontToken kindFont { 9.5, QFont::DemiBold };
constexpr FontToken titleFont { 13.5, QFont::Medium };
constexpr FontToken quoteFont { 11.5, QFont::Normal };
constexpr FontToken captionMedium { 11, QFont::Medium };
constexpr FontToken captionSemibold { 11, QFont::DemiBold };

// A kind outside the listed ones falls through to the plain accent, the same colour as missing
// information.
DynamicColor kindColor(SuggestionKind kind)
{
    switch (kind.value) {
    case SuggestionKind::question:
        return Theme::accent400;
    case SuggestionKind::risk:
        return Theme::accent700;
    case SuggestionKind::missingInfo:
        return Theme::accent;
    case SuggestionKind::advice:
        return Theme::accent600;
    case SuggestionKind::hypothesis:
        return Theme::accent800;
    }
    return Theme::accent;
}

ThemedLabel *wrapping(const QString &text, const FontToken &font, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// The letter spacing is not part of the font token, so it is set on a copy of the label's font,
// which is then put back.
ThemedLabel *tracked(const QString &text, DynamicColor color, QWidget *parent)
{
    auto *label = new ThemedLabel(text, kindFont, color, parent);
    QFont font = label->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.95);
    label->setFont(font);
    return label;
}

// The "COVERED" mark: tracked small capitals on a capsule.
class CoveredBadge final : public ThemedLabel
{
public:
    explicit CoveredBadge(QWidget *parent)
        : ThemedLabel(u"COVERED"_s, kindFont, Theme::inkTertiary, parent)
    {
        QFont tracking = font();
        tracking.setLetterSpacing(QFont::AbsoluteSpacing, 0.95);
        setFont(tracking);
        // These margins leave room around the text for the capsule, which is painted over the
        // whole widget.
        setContentsMargins(5, 1, 5, 1);
        setAccessibleName(u"Covered on the call"_s);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner scope ends this painter before the base class paints the text, since a
            // widget can have only one active painter at a time.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF frame(rect());
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::surfaceHover.resolve(this));
            // A radius of half the height turns both ends into half circles.
            painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
        }
        ThemedLabel::paintEvent(event);
    }
};

// A filled shape behind a row: a bar or a tinted block.
class Fill final : public QWidget
{
public:
    Fill(DynamicColor color, double opacity, double radius, QWidget *parent)
        : QWidget(parent)
        , m_color(color)
        , m_opacity(opacity)
        , m_radius(radius)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = m_color.resolve(this);
        // Scales the token's own alpha instead of replacing it: a colour with alpha 0.5 at opacity
        // 0.07 is painted at 0.035.
        color.setAlphaF(color.alphaF() * m_opacity);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, color);
    }

private:
    DynamicColor m_color;
    double m_opacity;
    double m_radius;
};

StyledButton *iconButton(const QString &symbol, const QString &label, const QString &identifier, QWidget *parent)
{
    auto *button = new StyledButton(IconButtonStyle { .size = 18 }, label, identifier, parent);
    button->setSymbol(symbol);
    // A default for the dismiss buttons; the cover button replaces it after the call.
    button->setToolTip(u"Dismiss"_s);
    return button;
}

// Fades a button with the card's hover; it stays clickable at rest.
QGraphicsOpacityEffect *hoverFaded(QWidget *button)
{
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(restingButtonOpacity);
    // The button takes ownership of the effect, so the returned pointer is good only as long as
    // the button lives.
    button->setGraphicsEffect(effect);
    return effect;
}

// Maps hover progress to opacity: 0 gives 0.35, 0.5 gives 0.675 and 1 gives full opacity. It is
// called while a card paints and a new opacity asks for another repaint, so buttons already at the
// target are left alone.
void followHover(const QList<QGraphicsOpacityEffect *> &effects, const HoverFade *hover)
{
    const double opacity = restingButtonOpacity + (1 - restingButtonOpacity) * hover->progress();
    for (QGraphicsOpacityEffect *effect : effects)
        if (!qFuzzyCompare(effect->opacity(), opacity))
            effect->setOpacity(opacity);
}

void paintCardFrame(QWidget *card, DynamicColor fill, double fillOpacity, DynamicColor border, double borderOpacity)
{
    QPainter painter(card);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset centres the one-pixel border on the pixel grid, so its straight edges
    // are not smeared over two rows and none of it falls outside the card.
    const QRectF frame = QRectF(card->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fillColor = fill.resolve(card);
    fillColor.setAlphaF(fillColor.alphaF() * fillOpacity);
    QColor borderColor = border.resolve(card);
    borderColor.setAlphaF(borderColor.alphaF() * borderOpacity);
    painter.setPen(QPen(borderColor, 1));
    painter.setBrush(fillColor);
    painter.drawRoundedRect(frame, Radius::s, Radius::s);
}

// The provider name as a link in the label's own colour token. Rich text bakes a link's colour in
// when it is read, so the markup is rebuilt whenever the window's scheme changes the colour.
class InkLinkLabel final : public ThemedLabel
{
public:
    InkLinkLabel(const QUrl &url, const QString &name, QWidget *parent)
        : ThemedLabel(QString(), captionMedium, Theme::ink, parent)
        , m_url(url)
        , m_name(name)
    {
        setTextFormat(Qt::RichText);
        setOpenExternalLinks(false);
        setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        setToolTip(url.toString());
        setAccessibleName(name);
        markUp(color().resolve(this));
        // Only the address the evidence rules accepted opens, whatever the markup says.
        connect(this, &QLabel::linkActivated, this, [this](const QString &) { QDesktopServices::openUrl(m_url); });
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QColor resolved = color().resolve(this);
        // Setting the text asks for another paint, so the markup is rebuilt only when the colour
        // differs from the last one used. markUp() records the colour first, which makes the next
        // paint find them equal.
        if (resolved != m_marked)
            markUp(resolved);
        ThemedLabel::paintEvent(event);
    }

private:
    void markUp(const QColor &ink)
    {
        m_marked = ink;
        // The address and the name are escaped because both land in HTML: a name such as "A&B" is
        // written as "A&amp;B" and shows as "A&B". The colour is written without its alpha.
        setText(u"<a style=\"color: "_s + ink.name(QColor::HexRgb) + u"\" href=\""_s
            + m_url.toString(QUrl::FullyEncoded).toHtmlEscaped() + u"\">"_s + m_name.toHtmlEscaped() + u"</a>"_s);
    }

    QUrl m_url;
    QString m_name;
    QColor m_marked;
};

QWidget *providerLabel(const BlindSpotCardText::Source &source, QWidget *parent)
{
    if (!source.link)
        return new ThemedLabel(source.providerName, captionMedium, Theme::ink, parent);
    return new InkLinkLabel(*source.link, source.providerName, parent);
}

} // namespace BlindSpotCardViews

using namespace BlindSpotCardViews;

// onAsk and onDismiss are called without a check, so they must not be empty. onCover may be:
// whether it is set is passed on when rebuild() decides about the cover button.
SuggestionCard::SuggestionCard(const Suggestion &suggestion, std::function<void()> onAsk,
    std::function<void()> onDismiss, std::function<void()> onCover, bool hideEvidence, QWidget *parent)
    : QWidget(parent)
    , m_suggestion(suggestion)
    , m_onAsk(std::move(onAsk))
    , m_onDismiss(std::move(onDismiss))
    , m_onCover(std::move(onCover))
    , m_hideEvidence(hideEvidence)
    , m_column(new QVBoxLayout(this))
    , m_hover(new HoverFade(this, true))
    , m_dimmed(new QGraphicsOpacityEffect(this))
    , m_dimming(new QVariantAnimation(this))
{
    setObjectName(u"copilot.blindspots.card"_s);
    // Makes Qt repaint the card when the pointer enters or leaves, and painting is where the
    // button fades are updated.
    setAttribute(Qt::WA_Hover);
    // The extra left margin keeps the rows clear of the coloured strip that paintEvent() draws
    // along that edge.
    m_column->setContentsMargins(Space::s + kindEdgeWidth, Space::s, Space::s, Space::s);
    m_column->setSpacing(0);
    // A widget holds one graphics effect at a time, so dimming and presence have to share this
    // one.
    setGraphicsEffect(m_dimmed);
    // A card that is already covered starts dimmed at once; only a later change in setSuggestion()
    // fades.
    dimTo(BlindSpotCardText::isCovered(m_suggestion) ? coveredOpacity : 1.0);
    m_dimming->setDuration(Motion::smooth.durationMs);
    m_dimming->setEasingCurve(Motion::smooth.curve);
    connect(
        m_dimming, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { dimTo(value.toDouble()); });
    rebuild();
}

SuggestionCard::~SuggestionCard() = default;

bool SuggestionCard::isHovering() const
{
    return m_hover->isHovering();
}

// An equal suggestion changes nothing, so repeated updates do not recreate the buttons under the
// pointer. Otherwise the rows are rebuilt, and the fade runs only if the covered state itself
// changed.
void SuggestionCard::setSuggestion(const Suggestion &suggestion)
{
    if (suggestion == m_suggestion)
        return;
    const bool wasCovered = BlindSpotCardText::isCovered(m_suggestion);
    m_suggestion = suggestion;
    const bool covered = BlindSpotCardText::isCovered(m_suggestion);
    if (covered != wasCovered) {
        const double target = covered ? coveredOpacity : 1.0;
        // Stopped in either case: with reduced motion a fade still running would overwrite the
        // value set directly below.
        m_dimming->stop();
        if (Motion::reduceMotion()) {
            dimTo(target);
        } else {
            m_dimming->setStartValue(m_dimmed->opacity());
            m_dimming->setEndValue(target);
            m_dimming->start();
        }
    }
    rebuild();
}

void SuggestionCard::dimTo(double opacity)
{
    m_dim = opacity;
    applyOpacity();
}

void SuggestionCard::setPresence(double presence)
{
    // The clamp keeps progress outside 0 to 1, which an easing curve can produce, from giving an
    // invalid opacity.
    m_presence = std::clamp(presence, 0.0, 1.0);
    applyOpacity();
}

void SuggestionCard::applyOpacity()
{
    // An idle effect would still render the card through a pixmap, hiding its buttons' own fades.
    const double opacity = m_dim * m_presence;
    m_dimmed->setOpacity(opacity);
    // A covered card halfway through entering gets 0.62 * 0.5 = 0.31 with the effect on. A card at
    // full opacity has the effect switched off.
    m_dimmed->setEnabled(opacity < 1.0);
}

void SuggestionCard::enter()
{
    move(true);
}

// Works once: a second call would restart the closing animation. The card deletes itself at the
// end, so whoever holds a pointer to it must not use it after that.
void SuggestionCard::leave()
{
    if (m_leaving)
        return;
    m_leaving = true;
    // Nothing on a card that is going takes a press.
    setEnabled(false);
    move(false);
}

// Runs both directions with one animation that drives opacity and maximum height together. With
// reduced motion it goes straight to the end state.
void SuggestionCard::move(bool entering)
{
    // Deleting the running animation also drops its connections, so a card told to leave while
    // entering does not get the entering animation's finish step.
    delete m_motion;
    m_motion = nullptr;
    if (Motion::reduceMotion()) {
        setPresence(entering ? 1.0 : 0.0);
        if (!entering) {
            hide();
            deleteLater();
        }
        return;
    }
    // The full height is measured once, before the cap is applied. Wrapped text makes the height
    // depend on the width, but a card not yet laid out may have no width, and then the size hint
    // serves. The result is at least 1.
    const int full = std::max(1, hasHeightForWidth() && width() > 0 ? heightForWidth(width()) : sizeHint().height());
    m_motion = new QVariantAnimation(this);
    m_motion->setDuration(Motion::smooth.durationMs);
    m_motion->setEasingCurve(Motion::smooth.curve);
    // Leaving starts from the presence reached so far. A card of height 120 interrupted at 0.4
    // shrinks from 48 instead of jumping back to 120.
    m_motion->setStartValue(entering ? 0.0 : m_presence);
    m_motion->setEndValue(entering ? 1.0 : 0.0);
    connect(m_motion, &QVariantAnimation::valueChanged, this, [this, full](const QVariant &value) {
        const double progress = value.toDouble();
        setPresence(progress);
        // Growing from its top edge, the card pushes the ones below down as it comes in.
        setMaximumHeight(std::max(0, int(std::round(full * progress))));
    });
    connect(m_motion, &QVariantAnimation::finished, this, [this, entering] {
        if (entering) {
            // Lifts the cap once the card is in, so that later content may make it taller than the
            // height measured at the start.
            setMaximumHeight(QWIDGETSIZE_MAX);
            return;
        }
        hide();
        // Deferred, because this runs inside a signal of the animation, which is a child of the
        // card and would be destroyed with it.
        deleteLater();
    });
    // Applies the starting state before the first tick, so a new card does not show at full size
    // for a moment.
    setPresence(entering ? 0.0 : m_presence);
    if (entering)
        setMaximumHeight(0);
    m_motion->start();
}

// Recreates every row from m_suggestion under a fresh m_content, so a row whose data is absent is
// simply not made. The old content is hidden and taken out of the layout at once, which keeps the
// two sets from showing together until the deferred delete.
void SuggestionCard::rebuild()
{
    // The old rows may hold the button whose press led here: they go once it has returned.
    if (m_content) {
        m_content->hide();
        m_column->removeWidget(m_content);
        m_content->deleteLater();
    }
    // These effects belong to the old buttons and go with them; keeping the pointers would leave
    // followHover() using deleted objects.
    m_hoverFaded.clear();
    m_content = new QWidget(this);
    m_column->addWidget(m_content);
    auto *rows = new QVBoxLayout(m_content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Space::xs);

    const Suggestion &card = m_suggestion;
    const DynamicColor tint = kindColor(card.kind);
    const bool covered = BlindSpotCardText::isCovered(card);
    setAccessibleName(card.title);

    auto *header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(
        new SymbolView(BlindSpotCardText::kindSymbol(card.kind), 12, tint, m_content), 0, Qt::AlignVCenter);
    header->addWidget(tracked(BlindSpotCardText::kindLabel(card.kind), Theme::ink, m_content), 0, Qt::AlignVCenter);
    if (covered)
        header->addWidget(new CoveredBadge(m_content), 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addSpacing(Space::xs);
    if (BlindSpotCardText::showsCoverButton(card, bool(m_onCover))) {
        auto *cover
            = iconButton(u"checkmark"_s, u"Mark this covered on the call"_s, u"copilot.blindspots.cover"_s, m_content);
        cover->setToolTip(u"The call covered this"_s);
        // The handler may replace the suggestion and so rebuild the card during this click, which
        // is why the old rows are deleted later and not here.
        connect(cover, &QAbstractButton::clicked, this, [this] { m_onCover(); });
        m_hoverFaded << hoverFaded(cover);
        header->addWidget(cover, 0, Qt::AlignVCenter);
    }
    auto *dismiss = iconButton(u"xmark"_s, u"Dismiss this suggestion"_s, u"copilot.blindspots.dismiss"_s, m_content);
    connect(dismiss, &QAbstractButton::clicked, this, [this] { m_onDismiss(); });
    m_hoverFaded << hoverFaded(dismiss);
    header->addWidget(dismiss, 0, Qt::AlignVCenter);
    rows->addLayout(header);

    rows->addWidget(wrapping(card.title, titleFont, covered ? Theme::inkSecondary : Theme::ink, m_content));

    // The hide-evidence flag goes to both this line and the quote further down, and either is
    // skipped when the text helper returns nothing.
    if (const auto line = BlindSpotCardText::coveredLine(card, m_hideEvidence)) {
        auto *row = new QWidget(m_content);
        row->setAccessibleName(BlindSpotCardText::coveredAccessibleLabel(card));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Space::s);
        layout->addWidget(new SymbolView(u"checkmark.circle"_s, 10, Theme::inkTertiary, row), 0, Qt::AlignTop);
        layout->addWidget(wrapping(*line, quoteFont, Theme::inkSecondary, row), 1);
        rows->addWidget(row);
    }

    if (const auto analysis = BlindSpotCardText::analysisLine(card))
        rows->addWidget(wrapping(*analysis, Typo::caption, Theme::inkTertiary, m_content));

    // Detail is the model's inline Markdown: runs are escaped, never read as HTML.
    if (!card.detail.isEmpty())
        rows->addWidget(new InlineMarkdownLabel(card.detail, Typo::sidebarBody, Theme::inkSecondary, m_content));

    if (const auto quote = BlindSpotCardText::quote(card, m_hideEvidence, locale())) {
        auto *row = new QWidget(m_content);
        row->setAccessibleName(quote->accessibleLabel);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(Space::s);
        auto *bar = new Fill(Theme::neutral700, 1, 0, row);
        // Only the width is fixed, so the bar stretches with the row to the full height of the
        // quote beside it.
        bar->setFixedWidth(2);
        layout->addWidget(bar);
        auto *stack = new QVBoxLayout;
        stack->setSpacing(3);
        if (quote->header)
            stack->addWidget(wrapping(*quote->header, Typo::caption, Theme::inkTertiary, row));
        stack->addWidget(wrapping(quote->quoted, quoteFont, Theme::inkSecondary, row));
        layout->addLayout(stack, 1);
        rows->addWidget(row);
    }

    const QList<BlindSpotCardText::Source> sources = BlindSpotCardText::sources(card, locale());
    if (!sources.isEmpty()) {
        auto *list = new QWidget(m_content);
        list->setObjectName(u"copilot.blindspots.source-evidence"_s);
        auto *stack = new QVBoxLayout(list);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(Space::xs);
        for (const BlindSpotCardText::Source &source : sources) {
            auto *block = new QVBoxLayout;
            block->setSpacing(3);
            block->addWidget(providerLabel(source, list));
            block->addWidget(wrapping(source.excerpt, Typo::caption, Theme::inkSecondary, list));
            block->addWidget(wrapping(source.checked, Typo::caption, Theme::inkTertiary, list));
            if (source.reportingWindow)
                block->addWidget(wrapping(*source.reportingWindow, Typo::caption, Theme::inkSecondary, list));
            stack->addLayout(block);
        }
        rows->addWidget(list);
    }

    if (const auto test = BlindSpotCardText::testBlock(card)) {
        // The block is tinted with the colour of the card's kind at 7 percent, and the labels are
        // its children so that they paint over it.
        auto *block = new Fill(tint, 0.07, Radius::s, m_content);
        auto *stack = new QVBoxLayout(block);
        stack->setContentsMargins(Space::xs, Space::xs, Space::xs, Space::xs);
        stack->setSpacing(Space::xxs);
        stack->addWidget(wrapping(test->claim, Typo::sidebarBody, Theme::inkSecondary, block));
        if (test->cheapTest) {
            auto *row = new QWidget(block);
            row->setAccessibleName(test->testAccessibleLabel.value_or(QString()));
            auto *layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(Space::xs);
            auto *mark = new SymbolView(u"quote.opening"_s, 9, tint, row);
            mark->setContentsMargins(0, 2, 0, 0);
            layout->addWidget(mark, 0, Qt::AlignTop);
            layout->addWidget(
                wrapping(*test->cheapTest, FontToken { Typo::sidebarBody.size, QFont::Medium }, Theme::ink, row), 1);
            stack->addWidget(row);
        }
        if (test->ifWrong)
            stack->addWidget(wrapping(*test->ifWrong, Typo::caption, Theme::inkTertiary, block));
        rows->addWidget(block);
    }

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    if (BlindSpotCardText::showsCopyButton(card)) {
        auto *copy = new StyledButton(QuietButtonStyle { .prominent = false }, BlindSpotCardText::copyLabel(m_copied),
            u"copilot.blindspots.copyTest"_s, m_content);
        copy->setLabelParts({ .leadingSymbol = BlindSpotCardText::copySymbol(m_copied), .leadingSide = 11 });
        copy->setToolTip(u"Copy the sentence that settles this"_s);
        // Updates the pressed button in place instead of rebuilding the card. copyTest() also sets
        // m_copied, from which a later rebuild() gives its new button the same label and symbol.
        connect(copy, &QAbstractButton::clicked, this, [this, copy] {
            copyTest();
            copy->setText(BlindSpotCardText::copyLabel(true));
            copy->setAccessibleName(BlindSpotCardText::copyLabel(true));
            copy->setLabelParts({ .leadingSymbol = BlindSpotCardText::copySymbol(true), .leadingSide = 11 });
            copy->updateGeometry();
        });
        actions->addWidget(copy);
    }
    auto *ask = new StyledButton(
        QuietButtonStyle { .prominent = true }, u"Ask this"_s, u"copilot.blindspots.ask"_s, m_content);
    ask->setLabelParts({ .leadingSymbol = u"arrow.up.circle"_s, .leadingSide = 11 });
    ask->setToolTip(u"Send to the assistant"_s);
    connect(ask, &QAbstractButton::clicked, this, [this] { m_onAsk(); });
    actions->addWidget(ask);
    rows->addLayout(actions);

    // New buttons start at the resting opacity; this brings them to the present hover state, so a
    // rebuild under the pointer does not leave them faded until the next paint.
    followHover(m_hoverFaded, m_hover);
}

void SuggestionCard::copyTest()
{
    // Exactly as stored: the sentence is meant to be said as written.
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // A suggestion without a test sentence puts an empty text on the clipboard.
    clipboard->setText(m_suggestion.cheapTest.value_or(QString()));
    m_copied = true;
}

// The fades are updated first, then come the frame and the strip in the kind's colour. Child
// widgets paint after this, so the rows lie on top.
void SuggestionCard::paintEvent(QPaintEvent *)
{
    followHover(m_hoverFaded, m_hover);
    paintCardFrame(this, Theme::surface, 1, Theme::hairline, 1);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    // The strip is a plain rectangle; clipping it to the card's rounded outline keeps it from
    // sticking out at the two left corners.
    painter.setClipPath(card);
    painter.fillRect(QRectF(0, 0, kindEdgeWidth, height()), kindColor(m_suggestion.kind).resolve(this));
}

namespace BlindSpotCardViews {

// The shared row of both note cards: symbol, the note's column, and the dismiss button.
QGraphicsOpacityEffect *buildNoteRow(QWidget *card, const QString &symbol, DynamicColor tint,
    std::optional<QString> heading, const QString &note, const QString &dismissLabel, std::function<void()> onDismiss)
{
    card->setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(symbol, 11, tint, card), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    if (heading)
        column->addWidget(new ThemedLabel(*heading, captionSemibold, tint, card));
    column->addWidget(wrapping(note, Typo::caption, Theme::inkSecondary, card));
    row->addLayout(column, 1);
    row->addSpacing(Space::xs);
    auto *dismiss = iconButton(u"xmark"_s, dismissLabel, u"copilot.blindspots.dismissNote"_s, card);
    // The facilitation card passes an empty label, so its button would otherwise have no name for
    // assistive technology.
    if (dismissLabel.isEmpty())
        dismiss->setAccessibleName(u"Dismiss"_s);
    // The callback moves into the connection and lives as long as it does, so the card needs no
    // member for it. It is called unchecked and must not be empty.
    QObject::connect(dismiss, &QAbstractButton::clicked, card, [onDismiss = std::move(onDismiss)] { onDismiss(); });
    row->addWidget(dismiss, 0, Qt::AlignTop);
    return hoverFaded(dismiss);
}

} // namespace BlindSpotCardViews

// The rows are built once and never replaced, so m_dismissFade stays valid for as long as the card
// keeps its button.
RhetoricNoteCard::RhetoricNoteCard(const QString &note, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent)
    , m_hover(new HoverFade(this, true))
{
    setObjectName(u"copilot.blindspots.rhetoric"_s);
    setAccessibleName(BlindSpotCardText::rhetoricAccessibleLabel(note));
    m_dismissFade = buildNoteRow(this, u"exclamationmark.bubble"_s, Theme::amber, std::nullopt, note,
        u"Dismiss this note"_s, std::move(onDismiss));
}

RhetoricNoteCard::~RhetoricNoteCard() = default;

bool RhetoricNoteCard::isHovering() const
{
    return m_hover->isHovering();
}

void RhetoricNoteCard::paintEvent(QPaintEvent *)
{
    // As on the suggestion card, the fade is brought up to date while painting, here with the one
    // dismiss button in the list.
    followHover({ m_dismissFade }, m_hover);
    paintCardFrame(this, Theme::amber, 0.08, Theme::amber, 0.3);
}

// Differs from the rhetoric card in having a heading and in passing an empty dismiss label, which
// gives the button the general name "Dismiss".
FacilitationNoteCard::FacilitationNoteCard(const QString &note, std::function<void()> onDismiss, QWidget *parent)
    : QWidget(parent)
    , m_hover(new HoverFade(this, true))
{
    setObjectName(u"copilot.blindspots.facilitation"_s);
    setAccessibleName(BlindSpotCardText::facilitationAccessibleLabel(note));
    m_dismissFade = buildNoteRow(this, u"location.north.line.fill"_s, Theme::speakerThem, u"Facilitation"_s, note,
        QString(), std::move(onDismiss));
}

FacilitationNoteCard::~FacilitationNoteCard() = default;

bool FacilitationNoteCard::isHovering() const
{
    return m_hover->isHovering();
}

void FacilitationNoteCard::paintEvent(QPaintEvent *)
{
    followHover({ m_dismissFade }, m_hover);
    // One colour serves for both parts, with the fill at a tenth of its opacity and the border at
    // about a third, so the border stands out from the tint.
    paintCardFrame(this, Theme::speakerThem, 0.1, Theme::speakerThem, 0.35);
}

} // namespace velmora

#include "moc_BlindSpotCards.cpp"
