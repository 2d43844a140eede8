#include "Views/OwnMCPCard.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ConnectedAppsRules.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Views/SecretClipboard.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The address on the sunken field: 30 px high, a hairline inside its rounded edge.
class OwnMCPAddressField final : public QWidget
{
public:
    explicit OwnMCPAddressField(QWidget *content)
    {
        setFixedHeight(30);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(Space::m, 0, Space::m, 0);
        layout->addWidget(content, 1, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
        painter.fillPath(shape, Theme::surfaceSunken.resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
    }
};

// A step's number: semibold caption in the accent colour over a soft accent disc, 14 px across.
class OwnMCPStepNumber final : public QWidget
{
public:
    explicit OwnMCPStepNumber(int number)
        : m_number(QString::number(number))
    {
        setFixedSize(14, 14);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = Theme::accentSoft.resolve(this);
        disc.setAlphaF(disc.alphaF() * 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Theme::accent.resolve(this));
        painter.setFont(Typo::font(FontToken { Typo::caption.size, QFont::DemiBold }));
        painter.drawText(rect(), Qt::AlignCenter, m_number);
    }

private:
    QString m_number;
};

QWidget *ownMCPSetupStep(int number, const QString &text)
{
    auto *step = new QWidget;
    auto *layout = new QHBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    layout->addWidget(new OwnMCPStepNumber(number), 0, Qt::AlignTop);
    auto *label = new ThemedLabel(text, Typo::caption, Theme::inkSecondary);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return step;
}

} // namespace

OwnMCPCard::OwnMCPCard(QWidget *parent)
    : OwnMCPCard(ConnectedAppsSettingsFacade::publicMCPServed(), parent)
{ }

OwnMCPCard::OwnMCPCard(bool served, QWidget *parent)
    : QWidget(parent)
    , m_address(new ThemedLabel(ConnectedAppsSettingsFacade::currentPublicMCPURL(),
          FontToken { 12, QFont::Normal, FontToken::Design::monospaced }, Theme::ink))
    , m_copy(new StyledButton(QuietButtonStyle {}, u"Copy"_s, u"settings.connected.ownMCP.copy"_s))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::m);

    if (!served) {
        // No address to show or copy, and no steps that would lead anywhere.
        m_address->setParent(this);
        m_copy->setParent(this);
        m_address->hide();
        m_copy->hide();
        auto *note = new ThemedLabel(ConnectedAppsRules::ownMCPUnavailableText(), Typo::caption, Theme::inkSecondary);
        note->setObjectName(u"settings.connected.ownMCP.unavailable"_s);
        note->setWordWrap(true);
        stack->addWidget(note);
        follow();
        return;
    }

    auto *addressLine = new QHBoxLayout;
    addressLine->setSpacing(Space::s);
    m_address->setObjectName(u"settings.connected.ownMCP.address"_s);
    m_address->setElidesAtEnd(true);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_address->setAccessibleName(u"MCP URL"_s);
    addressLine->addWidget(new OwnMCPAddressField(m_address), 1, Qt::AlignVCenter);
    m_copy->setAccessibleName(u"Copy MCP URL"_s);
    addressLine->addWidget(m_copy, 0, Qt::AlignVCenter);
    stack->addLayout(addressLine);

    auto *steps = new QVBoxLayout;
    steps->setSpacing(Space::xs);
    steps->addWidget(ownMCPSetupStep(1, u"In your AI tool, add Brindove as a connector using the URL above."_s));
    steps->addWidget(ownMCPSetupStep(2, u"Authenticate in the browser with your Brindove account email."_s));
    steps->addWidget(ownMCPSetupStep(3, u"Chat, search, and work with your meeting context anywhere."_s));
    stack->addLayout(steps);

    connect(m_copy, &QAbstractButton::clicked, this, &OwnMCPCard::copy);
    follow();
}

OwnMCPCard::~OwnMCPCard() = default;

void OwnMCPCard::copy()
{
    // Worked out again: the copy takes the backend address of this moment.
    const QString address = ConnectedAppsSettingsFacade::currentPublicMCPURL();
    m_address->setText(address);
    SecretClipboard::copyPlainText(address);
    m_copied = true;
    follow();
    // Every press starts its own wait; the first to end turns the label back.
    QTimer::singleShot(copiedMs, this, [this] {
        m_copied = false;
        follow();
    });
}

void OwnMCPCard::follow()
{
    m_copy->setText(ConnectedAppsRules::copyTitle(m_copied));
    m_copy->setLabelParts({ .leadingSymbol = ConnectedAppsRules::copySymbol(m_copied),
        .leadingSide = 11,
        .font = FontToken { Typo::caption.size, QFont::Medium } });
    m_copy->setAccessibleName(u"Copy MCP URL"_s);
}

} // namespace velmora

#include "moc_OwnMCPCard.cpp"
