/*
 * Builds the screens reached from the rail as a fixed header over a body, with two ways back to
 * the live screen. Each screen's constructor creates its header and body and passes them to
 * frameRailScreen(), which stacks them and installs the Escape handling. The back button and the
 * Escape filter end in the same call, showScreen(AppScreen::live), on the navigation facade. That
 * facade is held by reference, so it must outlive the screens.
 */
#include "Views/Live/RailScreens.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "Models/AppNavigation.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/PaneHeaderText.h"
#include "Presentation/Presentation.h"
#include "Views/Live/AppsScreenBody.h"
#include "Views/Live/ContextScreenBody.h"
#include "Views/TintedViews.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int screenHeaderSpacing = 12;
constexpr int screenHeaderBackSize = 22;

// Sees the Escape key presses the screen's widgets let pass up to it.
class EscapeToLive final : public QObject
{
public:
    // Being a child of the screen, the filter is deleted with it and needs no other owner.
    EscapeToLive(NavigationFacade &navigation, QWidget *screen)
        : QObject(screen)
        , m_navigation(navigation)
    {
        screen->installEventFilter(this);
    }

protected:
    // The filter sits on the screen, not on its children. Qt offers a key press to the focused
    // widget first and then to its parents while it is ignored, so a text field or list that
    // accepts Escape keeps it.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Escape held with a modifier, such as Shift, is not taken and goes on as usual.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
            && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
            m_navigation.showScreen(AppScreen::live);
            // Ends the event here, so the screen's own key handling does not see it.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    NavigationFacade &m_navigation;
};

// For screens that have a heading: the optional is read without a test, and the callers pass
// context and apps. The header has no parent yet and gets one when frameRailScreen() adds it to
// the layout.
ScreenHeader *screenHeaderFor(NavigationFacade &navigation, AppScreen screen)
{
    const std::optional<ScreenHeaderText::Heading> heading = ScreenHeaderText::heading(screen);
    return new ScreenHeader(navigation, heading->title, heading->subtitle);
}

} // namespace

ScreenHeader::ScreenHeader(NavigationFacade &navigation, const QString &title, const QString &subtitle, QWidget *parent)
    : QWidget(parent)
    , m_separator(new Hairline(false, false, this))
{
    setObjectName(u"screen.header"_s);
    setFixedHeight(headerHeight);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(trafficLightClearance, 0, trailingPadding, 0);
    row->setSpacing(screenHeaderSpacing);

    auto *back = new StyledButton(
        IconButtonStyle { screenHeaderBackSize }, ScreenHeaderText::backTitle(), u"screen.back"_s, this);
    back->setSymbol(u"chevron.left"_s);
    back->setToolTip(ScreenHeaderText::backTitle());
    // With the facade as the connection's context, Qt drops the connection when the facade is
    // destroyed, so the captured reference is not used after that.
    connect(back, &QAbstractButton::clicked, &navigation, [&navigation] { navigation.showScreen(AppScreen::live); });
    row->addWidget(back, 0, Qt::AlignVCenter);
    m_back = back;

    auto *heading = new TintedLabel(title, systemFont(15, QFont::Medium), Theme::ink, this);
    heading->setObjectName(u"screen.header.title"_s);
    // No line limit: the title keeps its whole width and the subtitle gives way.
    heading->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    heading->setMinimumWidth(heading->sizeHint().width());
    row->addWidget(heading, 0, Qt::AlignVCenter);

    auto *caption = new TintedLabel(subtitle, systemFont(11.5, QFont::Normal), Theme::inkMeta, this);
    caption->setObjectName(u"screen.header.subtitle"_s);
    // An ignored width hint with stretch 1 gives the subtitle whatever is left. In a header 600
    // wide, the margins of 78 and 22, a 22 px button and two gaps of 12 leave 454; a title of 100
    // leaves the subtitle 354, however long its text.
    caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(caption, 1, Qt::AlignVCenter);
    m_subtitle = caption;
}

ScreenHeader::~ScreenHeader() = default;

void ScreenHeader::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

QString ScreenHeader::subtitle() const
{
    // Read back from the label, which is the one place the text is stored.
    return m_subtitle->text();
}

void ScreenHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The separator is in no layout, so it is placed by hand on every resize: at height 44 it
    // takes the last pixel row, y = 43. Raising it keeps the header's other children from covering
    // it.
    m_separator->setGeometry(0, height() - 1, width(), 1);
    m_separator->raise();
}

void backToLiveOnEscape(QWidget *screen, NavigationFacade &navigation)
{
    // Not kept in a variable because the screen owns it. Calling this twice for one screen would
    // install two filters.
    new EscapeToLive(navigation, screen);
}

// Call once per screen, since it sets the screen's layout. Adding header and body to that layout
// makes them children of the screen, which then owns them.
void frameRailScreen(QWidget *screen, NavigationFacade &navigation, ScreenHeader *header, QWidget *body)
{
    // The screen itself takes the focus it is given on arrival, so Escape reaches it at once.
    screen->setFocusPolicy(Qt::StrongFocus);
    auto *column = new QVBoxLayout(screen);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    // The body has the stretch, so it takes all the height below the fixed header.
    column->addWidget(body, 1);
    backToLiveOnEscape(screen, navigation);
}

ContextScreen::ContextScreen(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"screen.context"_s);
    NavigationFacade &navigation = presentation.navigation();
    frameRailScreen(this, navigation, screenHeaderFor(navigation, AppScreen::context),
        new ContextScreenBody(presentation, std::nullopt));
}

ContextScreen::~ContextScreen() = default;

AppsScreen::AppsScreen(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"screen.apps"_s);
    NavigationFacade &navigation = presentation.navigation();
    frameRailScreen(this, navigation, screenHeaderFor(navigation, AppScreen::apps), new AppsScreenBody(presentation));
}

AppsScreen::~AppsScreen() = default;

} // namespace velmora

#include "moc_RailScreens.cpp"
