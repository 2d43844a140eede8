/*
 * Draws the chips for attachments that go with a question: a picked file's import status, an
 * attached folder and a waiting image. The status and folder chips share chipBody() for their
 * layout and paintChipFrame() for their background, while the image chip paints its own thumbnail.
 * A chip is built from the values given to its constructor and offers no way to change them, so a
 * new status or file count needs a new chip. Removal goes out through the onRemove callback; a
 * chip never removes itself.
 */
#include "Views/Live/AttachmentChips.h"

#include "Context/ContextFolder.h"
#include "DesignSystem/HoverFade.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "Presentation/AskComposerText.h"
#include "Views/ThemedWidgets.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int chipHeight = 44;
constexpr int thumbnailSide = 44;
// Room above and to the right of the picture, so that the remove control can overhang its corner.
constexpr int imageInset = 6;

// Paints only the background; the labels and the button are child widgets and draw themselves on
// top.
void paintChipFrame(QWidget *chip)
{
    QPainter painter(chip);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in from each edge, the 1 px pen lies wholly inside the widget instead of losing
    // its outer half.
    const QRectF frame = QRectF(chip->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::hairline.resolve(chip), 1));
    painter.setBrush(Theme::surfaceHover.resolve(chip));
    painter.drawRoundedRect(frame, Radius::s, Radius::s);
}

// The chip's name line and the row under it, beside a symbol and before the remove control.
QVBoxLayout *chipBody(QWidget *chip, const QString &symbol, const QString &name, ChipRemoveButton *remove)
{
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(chip);
    // As wide as its texts: the strip scrolls rather than squeezes it.
    row->setSizeConstraint(QLayout::SetFixedSize);
    // A strut sets the least height across the row, so a chip is 44 px high even when its two text
    // lines need less.
    row->addStrut(chipHeight);
    row->setContentsMargins(Space::s, 0, Space::s, 0);
    row->setSpacing(Space::s);
    row->addWidget(new SymbolView(symbol, 14, Theme::accent, chip), 0, Qt::AlignVCenter);
    auto *text = new QVBoxLayout;
    text->setSpacing(1);
    text->setContentsMargins(0, 0, 0, 0);
    FontToken nameFont = Typo::caption;
    nameFont.weight = QFont::DemiBold;
    auto *title = new ThemedLabel(name, nameFont, Theme::ink, chip);
    title->setElidesAtEnd(true);
    // A long name stays on one line, cut at the end.
    constexpr int longestName = 180;
    // A name 120 px wide gets a 121 px label and shows in full; one 400 px wide gets 180 px and is
    // elided. The width is fixed, so a long name can't stretch the chip.
    title->setFixedWidth(std::min(QFontMetrics(title->font()).horizontalAdvance(name) + 1, longestName));
    text->addWidget(title);
    row->addLayout(text);
    row->addWidget(remove, 0, Qt::AlignVCenter);
    return text;
}

// The thumbnail, decoded once at the size it is drawn: the picture scaled to fill the square,
// keeping its proportions and cropping the overflow.
QPixmap thumbnailOf(const QByteArray &data, qreal devicePixelRatio)
{
    // The limit applies to the encoded bytes, not to the picture's dimensions, and data of exactly
    // the limit is still decoded. A null pixmap is the answer for empty, oversized and undecodable
    // data alike; ImageChip paints a plain square for it.
    if (data.isEmpty() || data.size() > ImageChip::maxDecodedBytes)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    // Device pixels: 44 at a ratio of 1, 88 at a ratio of 2. The box is square, so a picture that
    // the automatic transform turns by 90 degrees still covers it.
    const int side = qRound(thumbnailSide * devicePixelRatio);
    // Readers that know the size decode straight to the small one.
    if (full.isValid() && !full.isEmpty())
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatioByExpanding));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Needed when the size was not known before reading; otherwise the image already has this
    // size. A 4000 x 3000 picture at a ratio of 2 arrives here as 117 x 88.
    image = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Crops evenly around the centre: 117 x 88 loses 14 columns on the left and 15 on the right,
    // leaving 88 x 88.
    image = image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side);
    QPixmap pixmap = QPixmap::fromImage(image);
    // Without the ratio the 88 px pixmap would be drawn 88 units wide instead of 44.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

// A folder without a name of its own goes by the last part of its path: "/work/specs" gives
// "specs".
QString folderName(const ContextFolder &folder)
{
    return folder.name.isEmpty() ? QFileInfo(folder.path).fileName() : folder.name;
}

} // namespace

// --- Remove control ---

ChipRemoveButton::ChipRemoveButton(int side, bool onPicture, QWidget *parent)
    : QAbstractButton(parent)
    , m_side(side)
    , m_onPicture(onPicture)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a click leaves the keyboard focus where it was, for example in a
    // text field.
    setFocusPolicy(Qt::TabFocus);
}

ChipRemoveButton::~ChipRemoveButton() = default;

void ChipRemoveButton::paintEvent(QPaintEvent *)
{
    // At zero nothing is drawn, yet the button still receives clicks; an owner that fades it has
    // to ignore those itself, as ImageChip does.
    const double opacity = currentOpacity();
    if (opacity <= 0)
        return;
    QPainter painter(this);
    painter.setOpacity(opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Over a picture the disc is ink with a canvas mark, so it reads on any thumbnail.
    painter.setPen(Qt::NoPen);
    painter.setBrush((m_onPicture ? Theme::ink : Theme::inkTertiary).resolve(this));
    painter.drawEllipse(disc);
    // On a framed chip the mark has the colour of the chip's own fill, so it looks cut out of the
    // disc.
    const QColor mark = (m_onPicture ? Theme::canvas : Theme::surfaceHover).resolve(this);
    painter.setPen(QPen(mark, 1.5, Qt::SolidLine, Qt::RoundCap));
    // Each stroke reaches 18 % of the disc's width from the centre in both directions: a 16 px
    // button has a 14 px disc and arms of about 2.5 px.
    const double arm = disc.width() * 0.18;
    const QPointF centre = disc.center();
    painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
    painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
}

// --- Status chip ---

ComposerAttachmentStatusChip::ComposerAttachmentStatusChip(
    const ComposerAttachmentFeedback::Item &item, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_remove(new ChipRemoveButton(16, false, this))
{
    const QString status = AskComposerText::status(item);
    const bool importing = item.phase.value == ComposerAttachmentFeedback::Phase::importing;
    QVBoxLayout *text = chipBody(this, AskComposerText::kindSymbol(item.kind), item.name, m_remove);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(3);
    if (importing) {
        // Created only while importing; in the other phases spinner() returns null.
        m_spinner = new ActivitySpinner(10, Theme::inkTertiary, this);
        statusRow->addWidget(m_spinner, 0, Qt::AlignVCenter);
    }
    const bool failed = item.phase.value == ComposerAttachmentFeedback::Phase::failed;
    m_status = new ThemedLabel(status, Typo::caption, failed ? Theme::recordRed : Theme::inkTertiary, this);
    // Holds the status at its full width, so a status longer than the name widens the chip instead
    // of being cut.
    m_status->setMinimumWidth(QFontMetrics(m_status->font()).horizontalAdvance(status) + 1);
    statusRow->addWidget(m_status, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    text->addLayout(statusRow);

    m_remove->setAccessibleName(AskComposerText::statusRemoveName(item));
    setAccessibleName(AskComposerText::statusAccessibleName(item));
    setToolTip(plainToolTip(AskComposerText::statusToolTip(item)));
    // The callback is called without a check, and an empty std::function throws when called, so
    // callers have to pass a real one.
    connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
}

ComposerAttachmentStatusChip::~ComposerAttachmentStatusChip() = default;

void ComposerAttachmentStatusChip::paintEvent(QPaintEvent *)
{
    paintChipFrame(this);
}

// --- Folder chip ---

ComposerFolderChip::ComposerFolderChip(const ContextFolder &folder, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
    , m_remove(new ChipRemoveButton(16, false, this))
{
    const QString name = folderName(folder);
    QVBoxLayout *text = chipBody(this, u"folder"_s, name, m_remove);
    // An unavailable folder is told apart by the amber colour as well as by the text.
    m_count = new ThemedLabel(AskComposerText::folderCount(folder.files.size(), folder.unavailable), Typo::caption,
        folder.unavailable ? Theme::amber : Theme::inkTertiary, this);
    m_count->setMinimumWidth(QFontMetrics(m_count->font()).horizontalAdvance(m_count->text()) + 1);
    text->addWidget(m_count);

    m_remove->setAccessibleName(u"Remove folder "_s + name);
    setAccessibleName(AskComposerText::folderAccessibleName(name, folder.files.size(), folder.unavailable));
    setToolTip(AskComposerText::folderToolTip());
    connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
}

ComposerFolderChip::~ComposerFolderChip() = default;

void ComposerFolderChip::paintEvent(QPaintEvent *)
{
    paintChipFrame(this);
}

// --- Image chip ---

ImageChip::ImageChip(const QString &name, const QByteArray &imageData, std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent)
    , m_thumbnail(thumbnailOf(imageData, qApp->devicePixelRatio()))
    , m_hover(new HoverFade(this, true))
    , m_remove(new ChipRemoveButton(15, true, this))
{
    // 50 x 50: the 44 px square plus the inset. The remove control is placed from width(), so the
    // size has to be set before the move below.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    setToolTip(plainToolTip(name));
    setAccessibleName(name);
    m_remove->setAccessibleName(u"Remove image"_s);
    // The 15 px control covers x 35 to 50 and y 0 to 15, its centre close to the picture's top
    // right corner at (44, 6).
    m_remove->move(width() - m_remove->width(), 0);
    // The control fades with the hover; unseen, it takes no click either.
    m_remove->setOpacityFunction([this] { return m_hover->progress(); });
    connect(m_remove, &QAbstractButton::clicked, this, [this, onRemove = std::move(onRemove)] {
        // A click counts as soon as the fade has begun, not only once it is complete.
        if (m_hover->progress() > 0)
            onRemove();
    });
}

ImageChip::~ImageChip() = default;

bool ImageChip::isHovering() const
{
    return m_hover->isHovering();
}

QSize ImageChip::sizeHint() const
{
    return { thumbnailSide + imageInset, thumbnailSide + imageInset };
}

void ImageChip::paintEvent(QPaintEvent *)
{
    // The remove control repaints with the chip's fade.
    m_remove->update();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The picture sits at the bottom left; the strip above it and the one to its right stay
    // transparent under the remove control.
    const QRectF square(0, imageInset, thumbnailSide, thumbnailSide);
    QPainterPath clip;
    clip.addRoundedRect(square, Radius::s, Radius::s);
    if (m_thumbnail.isNull()) {
        painter.fillPath(clip, Theme::surfaceSunken.resolve(this));
    } else {
        // The clip is confined to the picture, so the outline below is stroked whole.
        painter.save();
        painter.setClipPath(clip);
        painter.drawPixmap(square.topLeft(), m_thumbnail);
        painter.restore();
    }
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
}

} // namespace velmora

#include "moc_AttachmentChips.cpp"
