#include "Views/ContentView.h"

#include "BuildSettings.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Models/AppNavigation.h"
#include "Presentation/AppTourState.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/FirstMeetingFeedbackFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/TourLifecycle.h"
#include "Views/AIStudioView.h"
#include "Views/CopilotLayout.h"
#include "Views/FirstMeetingFeedbackSheet.h"
#include "Views/Live/CommandPalette.h"
#include "Views/Live/IdleRecordingNoticeBar.h"
#include "Views/Live/LiveSurface.h"
#include "Views/Live/PrepareScreen.h"
#include "Views/Live/RailScreens.h"
#include "Views/Live/RunPromptDock.h"
#include "Views/Live/SignedOutNoticeBar.h"
#include "Views/MeetingColumn.h"
#include "Views/Onboarding/TourOverlay.h"
#include "Views/Recap/RecapSheet.h"
#include "Views/RecordingConsentSheet.h"
#include "Views/Walkthrough/WalkthroughView.h"
#include "Views/WindowNotices.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The notes editor's height in the meeting column until the live surface knows its own height.
constexpr double notesEditorHeight = 180;

} // namespace

ContentView::ContentView(Presentation &presentation, CopilotVisibilityStore &copilot, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_screens(new QStackedWidget(this))
    , m_tour(new AppTourState(this))
    , m_tourLifecycle(new TourLifecycle(presentation, *m_tour, this))
{
    setObjectName(u"main.root"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The notice bars, over every screen; each takes no room while it has nothing to say.
    layout->addWidget(new SignedOutNoticeBar(presentation, this));
    layout->addWidget(new IdleRecordingNoticeBar(presentation, this));
    // The error toast takes its room above the screens rather than floating over them, so it
    // never covers the recording controls or what the tour points at; they move down instead.
    m_toast = new ErrorToast(presentation, this);
    layout->addWidget(m_toast);
    layout->addWidget(m_screens);

    NavigationFacade &navigation = presentation.navigation();
    // The pane's collapse negates the choice; the column only shows while it holds, so it hides.
    auto *pane = new AIStudioView(presentation, [&copilot] { copilot.setVisible(!copilot.isVisible()); });
    m_live = new LiveSurface(copilot, presentation.signalCards(), new MeetingColumn(presentation, notesEditorHeight),
        pane, new RunPromptDock(presentation));
    m_screens->addWidget(m_live);
    m_screens->addWidget(new ContextScreen(presentation));
    m_screens->addWidget(new AppsScreen(presentation));
    m_screens->addWidget(new PrepareScreen(presentation));

    connect(&navigation, &NavigationFacade::screenChanged, this, &ContentView::showScreen);
    connect(&navigation, &NavigationFacade::recapRequested, this, &ContentView::presentRecap);
    connect(&navigation, &NavigationFacade::walkthroughRequested, this, &ContentView::presentWalkthrough);
    connect(&presentation.recording(), &RecordingFacade::consentRequestedChanged, this, &ContentView::presentConsent);
    connect(&presentation.recording(), &RecordingFacade::firstMeetingFeedbackRequestedChanged, this,
        &ContentView::presentFirstMeetingFeedback);

    // The tour over the screens and under the window-wide layers; only its card takes clicks.
    new TourOverlay(*m_tour, presentation, this);

    // The window-wide layers, over every screen: the command palette and the mandatory notice
    // over everything.
    auto *palette = new CommandPalette(presentation, QString(), this);
    connect(palette, &CommandPalette::settingsRequested, this, &ContentView::settingsRequested);
    m_mandatory = new MandatoryInformationOverlay(presentation, this);
    showScreen();
}

void ContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLayers();
}

void ContentView::placeLayers()
{
    m_mandatory->raise();
}

ContentView::~ContentView()
{
    m_tasks.close();
}

QWidget *ContentView::currentScreen() const
{
    return m_screens->currentWidget();
}

void ContentView::showScreen()
{
    int index = 0;
    switch (m_presentation.navigation().screen()) {
    case AppScreen::live:
        index = 0;
        break;
    case AppScreen::context:
        index = 1;
        break;
    case AppScreen::apps:
        index = 2;
        break;
    case AppScreen::prepare:
        index = 3;
        break;
    }
    const bool moved = m_screens->currentIndex() != index;
    m_screens->setCurrentIndex(index);
    // A screen other than the live one takes the focus on arrival, so its Escape works at once.
    if (moved && index != 0 && isVisible())
        m_screens->currentWidget()->setFocus(Qt::OtherFocusReason);
}

void ContentView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Each appearance retries a first-meeting answer the backend has not taken yet; a window
    // drawn for a picture sends nothing.
    if (m_startupEnabled)
        FirstMeetingFeedbackFacade::retryUndelivered(m_presentation.store());
    // The tour may start by itself from the first appearance on, never in a picture.
    if (m_startupEnabled)
        m_tourLifecycle->windowShown();
    if (!m_startupEnabled || m_startupFinished || m_tasks.context().isCancelled())
        return;
    // Once per appearance of the window; the store's steps run after the first frame.
    CommandsFacade &commands = m_presentation.commands();
    m_tasks.spawn([this, &commands](TaskContext context) -> QCoro::Task<void> {
        co_await commands.runWindowStartup(context);
        m_startupFinished = true;
        Q_EMIT startupDone();
    });
}

void ContentView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

void ContentView::presentConsent()
{
    if (!m_presentation.recording().consentRequested()) {
        if (m_consent)
            m_consent->close();
        return;
    }
    if (m_consent)
        return;
    auto *sheet = new RecordingConsentSheet(m_presentation, QString::fromUtf8(BuildSettings::siteURL).trimmed(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_consent = sheet;
    sheet->open();
}

void ContentView::presentFirstMeetingFeedback()
{
    RecordingFacade &recording = m_presentation.recording();
    if (!recording.firstMeetingFeedbackRequested()) {
        if (m_feedback)
            m_feedback->close();
        return;
    }
    if (m_feedback)
        return;
    auto *sheet = new FirstMeetingFeedbackSheet(m_presentation, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_feedback = sheet;
    // However it closes, the store hears once that the sheet is down.
    connect(sheet, &QDialog::finished, &recording, &RecordingFacade::dismissFirstMeetingFeedback);
    sheet->open();
}

void ContentView::presentRecap()
{
    if (m_recap) {
        m_recap->raise();
        m_recap->activateWindow();
        return;
    }
    auto *sheet = new RecapSheet(m_presentation.postCall(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_recap = sheet;
    sheet->open();
}

void ContentView::presentWalkthrough()
{
    // Open already: the request is met.
    if (m_walkthrough) {
        m_walkthrough->raise();
        m_walkthrough->activateWindow();
        return;
    }
    auto *sheet = new QDialog(this);
    sheet->setObjectName(u"walkthrough.sheet"_s);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowTitle(tr("Explain the panels"));
    auto *layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    NavigationFacade &navigation = m_presentation.navigation();
    const auto close = [sheet] { sheet->close(); };
    layout->addWidget(new WalkthroughView(
        close, close, [&navigation] { navigation.reportWalkthroughOpened(); }, sheet));
    m_walkthrough = sheet;
    // However it closes (its buttons, Escape, the window manager), the next request opens it anew.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_walkthrough == sheet)
            m_walkthrough = nullptr;
    });
    sheet->open();
}

} // namespace velmora

#include "moc_ContentView.cpp"
