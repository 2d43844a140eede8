/*
 * Shows the facade's Microsoft row and sends the user's presses back to the facade, keeping no
 * sign-in state of its own. The constructor lays out the fixed parts and connects the buttons;
 * follow() then copies the current row into the widgets, once at the end of construction and again
 * on each microsoftRowChanged. The service cells are the exception to the fixed layout: follow()
 * has buildServiceGrid() make them anew when their shape differs from the one last built, and
 * otherwise just updates the checkboxes.
 */
#include "Views/MicrosoftSignInRow.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Views/ConnectedAppsWidgets.h"
#include "Views/SettingsRows.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// "Work account" inside a strong hairline capsule, "Admin approval" in amber on a soft amber one.
class MicrosoftServiceBadge final : public QWidget
{
public:
    // The size is worked out once, since the text does not change later: a text 60 wide in a font
    // 14 high gives a badge of 70 × 16. The amber look hangs on the exact words "Admin approval";
    // any other text gets the hairline capsule.
    explicit MicrosoftServiceBadge(const QString &text)
        : m_text(text)
        , m_amber(text == u"Admin approval"_s)
    {
        const QFontMetrics metrics(Typo::font(Typo::label));
        setFixedSize(metrics.horizontalAdvance(text) + 10, metrics.height() + 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 px pen is centred on its path, so the half pixel inset keeps the stroke inside the
        // widget. A 70 × 16 badge gives a frame of 69 × 15 and a radius of 7.5, which makes the
        // ends half circles.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = frame.height() / 2;
        if (m_amber) {
            QColor fill = Theme::amber.resolve(this);
            // The alpha is set on a local copy, so the text below still gets the full amber.
            fill.setAlphaF(0.12);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
        } else {
            painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRoundedRect(frame, radius, radius);
        painter.setFont(Typo::font(Typo::label));
        // The pen must be set again here: the amber branch left it at NoPen, with which QPainter
        // draws no text.
        painter.setPen((m_amber ? Theme::amber : Theme::inkTertiary).resolve(this));
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    bool m_amber;
};

} // namespace

MicrosoftSignInRow::MicrosoftSignInRow(ConnectedAppsSettingsFacade &facade, QWidget *parent)
    : QWidget(parent)
    , m_facade(facade)
    , m_status(new SuiteStatusLabel)
    , m_summary(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
    , m_error(new ThemedLabel(QString(), Typo::caption, Theme::accentText))
    , m_connectColumn(new QWidget)
    , m_actions(new SuiteActionArea(u"microsoft"_s, m_connectColumn))
    , m_connect(new StyledButton(
          PrimaryButtonStyle {}, u"Connect Microsoft 365"_s, u"settings.connected.microsoft.connect"_s))
    , m_blocker(new ThemedLabel(QString(), Typo::caption, Theme::inkTertiary))
    , m_accountNote(new SymbolCaption(u"person.crop.circle"_s, QString(), Theme::inkSecondary))
    , m_strip(new SunkenStrip)
    , m_adminBlock(new QWidget)
    , m_adminLink(new StyledButton(QuietButtonStyle {}, QString(), u"settings.connected.microsoft.adminConsent"_s))
{
    // The widgets made above have no parent yet. Those placed in a layout are given the layout's
    // widget as parent, which then deletes them. The initialisers run in the header's order, so
    // m_connectColumn must stay declared before m_actions, which receives it.
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(Space::s);

    m_error->setWordWrap(true);
    auto *connectColumn = new QVBoxLayout(m_connectColumn);
    connectColumn->setContentsMargins(0, 0, 0, 0);
    connectColumn->setSpacing(4);
    connectColumn->addWidget(m_connect, 0, Qt::AlignLeft);
    m_blocker->setObjectName(u"settings.connected.microsoft.blocker"_s);
    connectColumn->addWidget(m_blocker, 0, Qt::AlignLeft);
    stack->addWidget(makeSuiteCard({ m_status, m_summary, m_error }, m_actions));

    m_accountNote->setObjectName(u"settings.connected.microsoft.accountNote"_s);
    stack->addWidget(m_accountNote);

    // Two columns: the page leaves room for two of at least 190 px.
    m_grid = new QGridLayout(m_strip);
    m_grid->setContentsMargins(Space::m, 6, Space::m, 6);
    m_grid->setVerticalSpacing(Space::xs);
    m_grid->setHorizontalSpacing(Space::m);
    // Equal stretch shares the spare width evenly between the two columns.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    stack->addWidget(m_strip);

    auto *admin = new QVBoxLayout(m_adminBlock);
    admin->setContentsMargins(0, 0, 0, 0);
    admin->setSpacing(Space::xxs);
    auto *explainer = new StyledButton(
        QuietButtonStyle {}, u"What does admin approval mean?"_s, u"settings.connected.microsoft.adminExplainer"_s);
    explainer->setCheckable(true);
    auto *explanation = new ThemedLabel(u"Microsoft, not Brindove, lets your organisation decide which apps may read "
                                        u"work data. When your organisation's settings require it, an IT administrator "
                                        u"approves Brindove once, for everyone."_s,
        Typo::caption, Theme::inkSecondary);
    explanation->setWordWrap(true);
    explanation->setContentsMargins(0, 2, 0, 0);
    // Hidden to match the explainer button, which starts unchecked; from then on the toggled
    // signal carries the same on or off value to the text's visibility.
    explanation->hide();
    connect(explainer, &QAbstractButton::toggled, explanation, &QWidget::setVisible);
    admin->addWidget(explainer, 0, Qt::AlignLeft);
    admin->addWidget(explanation);
    admin->addWidget(new ThemedLabel(u"Send your administrator this link:"_s, Typo::caption, Theme::inkSecondary));
    admin->addWidget(m_adminLink, 0, Qt::AlignLeft);
    connect(m_adminLink, &QAbstractButton::clicked, this, [this] {
        // The address is read at the moment of the press, so it is the facade's current one. Empty
        // text gives an invalid QUrl, and that or a scheme other than https opens nothing.
        const QUrl link(m_facade.microsoftRow().adminConsentURL);
        if (link.isValid() && link.scheme() == u"https"_s)
            QDesktopServices::openUrl(link);
    });
    stack->addWidget(m_adminBlock);

    connect(m_connect, &QAbstractButton::clicked, &facade, &ConnectedAppsSettingsFacade::connectMicrosoft);
    connect(
        m_actions->cancelButton(), &QAbstractButton::clicked, &facade, &ConnectedAppsSettingsFacade::cancelMicrosoft);
    connect(m_actions->disconnectButton(), &QAbstractButton::clicked, &facade,
        &ConnectedAppsSettingsFacade::disconnectMicrosoft);
    connect(&facade, &ConnectedAppsSettingsFacade::microsoftRowChanged, this, &MicrosoftSignInRow::follow);
    // Last, because it touches the widgets, the grid and the admin block set up above.
    follow();
}

MicrosoftSignInRow::~MicrosoftSignInRow() = default;

// Replaces the grid's cells and, with them, the two records that describe it: the checkboxes by
// rawValue and the shape that follow() compares. New checkboxes start unchecked; follow() sets
// them right after this returns.
void MicrosoftSignInRow::buildServiceGrid(const QList<ConnectedAppsRules::MicrosoftServiceCell> &cells)
{
    // takeAt() just takes the item out of the layout, so the cell's widget and the layout item
    // each need their own delete. Index 0 is right every time, as the rest move up, and a null
    // result ends the loop.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The checkboxes were just deleted, so their pointers must not stay where follow() would look
    // them up.
    m_services.clear();
    m_gridShape.clear();
    int index = 0;
    for (const ConnectedAppsRules::MicrosoftServiceCell &cell : cells) {
        QWidget *item = nullptr;
        if (cell.interactive) {
            auto *box = new QCheckBox(cell.label);
            box->setFont(Typo::font(Typo::caption));
            // rawValue is captured as a copy, because the box can be toggled long after the cells
            // passed in are gone.
            connect(box, &QCheckBox::toggled, this,
                [this, raw = cell.rawValue](bool on) { m_facade.setMicrosoftServiceEnabled(raw, on); });
            // Cells without a checkbox are left out, so follow() finds null for them and passes
            // on.
            m_services.insert(cell.rawValue, box);
            item = box;
        } else {
            item = new QWidget;
            auto *line = new QHBoxLayout(item);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(Space::xxs);
            line->addWidget(new SymbolView(u"square"_s, 12, Theme::inkTertiary));
            line->addWidget(new ThemedLabel(cell.label, Typo::caption, Theme::ink));
            line->addWidget(new MicrosoftServiceBadge(cell.badge));
            line->addStretch(1);
        }
        item->setObjectName(u"settings.connected.microsoft.service."_s + cell.rawValue);
        item->setAccessibleName(cell.accessibleName);
        // Fills row by row, two to a row: index 3 lands in row 1, column 1.
        m_grid->addWidget(item, index / 2, index % 2, Qt::AlignLeft);
        m_gridShape.append(cell.rawValue + u'|' + cell.badge);
        ++index;
    }
}

// Safe to repeat: each pass sets the widgets from the facade's row and adds nothing to what was
// there. The grid must be brought up to date before the checkboxes are set, since a rebuild
// replaces them.
void MicrosoftSignInRow::follow()
{
    const ConnectedAppsRules::MicrosoftRow row = m_facade.microsoftRow();
    m_status->set(row.title, row.symbol);
    showText(m_summary, row.summary);
    showText(m_error, row.error);

    m_actions->follow(row.action, row.cancel, row.disconnect);
    m_connect->setEnabled(row.connect.enabled);
    m_connect->setToolTip(row.connect.help);
    m_connect->setAccessibleDescription(row.connect.help);
    showText(m_blocker, row.blocker);

    // The account kind decides which cells are checkboxes: a new kind lays the grid out again.
    QStringList shape;
    // The entries must be joined exactly as in buildServiceGrid(), for example "mail|Work
    // account", or the two lists would differ on each call and the grid would be rebuilt every
    // time.
    for (const ConnectedAppsRules::MicrosoftServiceCell &cell : row.services)
        shape.append(cell.rawValue + u'|' + cell.badge);
    // An unchanged shape keeps the existing checkboxes, and with them the keyboard focus one of
    // them may have.
    if (shape != m_gridShape)
        buildServiceGrid(row.services);
    m_accountNote->setText(row.accountNote);
    m_accountNote->setVisible(!row.accountNote.isEmpty());
    for (const ConnectedAppsRules::MicrosoftServiceCell &cell : row.services) {
        if (QCheckBox *box = m_services.value(cell.rawValue)) {
            // Without the blocker, setChecked() would emit toggled and send the facade's own value
            // back to it as if the user had pressed the box.
            const QSignalBlocker quiet(box);
            box->setChecked(cell.on);
        }
    }
    // The address itself is the button's label, so it can be read as well as opened. An empty one
    // hides the whole block, explainer included.
    m_adminLink->setText(row.adminConsentURL);
    m_adminLink->setAccessibleName(row.adminConsentURL);
    m_adminBlock->setVisible(!row.adminConsentURL.isEmpty());
}

} // namespace velmora

#include "moc_MicrosoftSignInRow.cpp"
