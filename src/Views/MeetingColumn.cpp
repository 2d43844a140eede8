#include "MeetingColumn.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/MeetingColumnText.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/RedactionFacade.h"
#include "Views/DecisionReviewSheet.h"
#include "Views/FactCheckSheet.h"
#include "Views/LedgerDecisionEditSheet.h"
#include "Views/Live/AgendaSection.h"
#include "Views/Live/CapturedFooter.h"
#include "Views/Live/RecognitionControl.h"
#include "Views/Live/SecretsFooter.h"
#include "Views/Live/SessionControls.h"
#include "Views/Live/WindowDragArea.h"
#include "Views/LiveSummaryTab.h"
#include "Views/MeetingHeaderParts.h"
#include "Views/MeetingNotesSection.h"
#include "Views/ModelDownloadBanner.h"
#include "Views/Onboarding/RecordingSetupPanel.h"
#include "Views/Onboarding/SetupPanelScroll.h"
#include "Views/PostCallTools.h"
#include "Views/RoleWriteSheet.h"
#include "Views/ThemedWidgets.h"
#include "Views/TranscriptView.h"
#include "Views/WindowNotices.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The small circle between the date and the context count.
class Dot final : public QWidget
{
public:
    explicit Dot(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(3, 3);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::inkTertiary.resolve(this));
        painter.drawEllipse(QRectF(0.25, 0.25, 2.5, 2.5));
    }
};

// The header row over a window drag strip of its own size: dragging the header moves the window,
// the controls on it stay pressable.
class DragBackedRow final : public QWidget
{
public:
    explicit DragBackedRow(QWidget *parent)
        : QWidget(parent)
        , m_drag(new WindowDragArea(this))
    {
        m_drag->lower();
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_drag->setGeometry(rect()); }

private:
    WindowDragArea *m_drag;
};

} // namespace

PillTabStrip *MeetingColumn::tabStrip(MeetingTab selection, QWidget *parent)
{
    QList<QVariant> tabs;
    for (const MeetingTab tab : MeetingTabs::all())
        tabs << MeetingTabs::rawValue(tab);
    const auto tabOf = [](const QVariant &value) {
        return MeetingTabs::fromRawValue(value.toString()).value_or(MeetingTab::transcript);
    };
    return new PillTabStrip(
        tabs, MeetingTabs::rawValue(selection), [tabOf](const QVariant &tab) { return MeetingTabs::title(tabOf(tab)); },
        std::nullopt, [tabOf](const QVariant &tab) { return MeetingTabs::identifier(tabOf(tab)); }, u"Meeting view"_s,
        parent);
}

QString MeetingColumn::contextLabel(int count)
{
    return MeetingColumnText::contextLabel(count);
}

MeetingColumn::MeetingColumn(Presentation &presentation, double notesEditorHeight, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_notesEditorHeight(notesEditorHeight)
{
    setObjectName(u"meeting.column"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    // Before a call: what recording still needs, collapsing to one line once set up. It yields
    // its height to the tabs and scrolls when the column is short.
    m_setupScroll = new SetupPanelScroll(new RecordingSetupPanel(presentation.setup()), this);
    column->addWidget(m_setupScroll);
    followLive();

    // The tab row.
    auto *tabRow = new QHBoxLayout;
    tabRow->setContentsMargins(Space::xxl, Space::s, Space::xxl, 0);
    tabRow->setSpacing(Space::m);
    m_tabs = tabStrip(m_tab, this);
    m_tabs->setProperty("tourAnchor", u"tabs"_s);
    tabRow->addWidget(m_tabs);
    tabRow->addStretch();
    tabRow->addWidget(new TranscriptDownloadButton(presentation, this));
    tabRow->addWidget(new RecognitionControl(presentation, this));
    column->addLayout(tabRow);
    connect(m_tabs, &PillTabStrip::selectionChanged, this, [this](const QVariant &selection) {
        if (const std::optional<MeetingTab> tab = MeetingTabs::fromRawValue(selection.toString()))
            setTab(*tab);
    });

    // The engine's advice.
    auto *banner = new TranscriptionPerformanceBanner(presentation, this);
    auto *bannerHolder = new QVBoxLayout;
    bannerHolder->setContentsMargins(Space::xxl, Space::m, Space::xxl, Space::s);
    bannerHolder->addWidget(banner);
    // The on-device speech models coming down (or failing to), in one banner.
    bannerHolder->addWidget(new ModelDownloadBanner(
        { &presentation.graniteModelDownload(), &presentation.parakeetModelDownload() }, u"granite.download"_s, this));
    column->addLayout(bannerHolder);

    // The tabs' content, in the order of the tabs.
    m_content = new QStackedWidget(this);
    m_content->setMinimumHeight(0);
    // The content asks for no height of its own: the setup checklist above it gets the room it
    // needs first (its last, required row included), and the content takes what is left.
    m_content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The tour points at the tabs' content, whichever tab shows.
    m_content->setProperty("tourAnchor", u"transcript"_s);
    // The notes tab: the call's agenda, when it has one, above the notes.
    auto *notesTab = new QWidget(m_content);
    auto *notesColumn = new QVBoxLayout(notesTab);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(0);
    auto *agendaHolder = new QVBoxLayout;
    agendaHolder->setContentsMargins(Space::xl, Space::s, Space::xl, Space::s);
    agendaHolder->addWidget(new AgendaSection(presentation.agenda(), notesTab));
    notesColumn->addLayout(agendaHolder);
    notesColumn->addWidget(new MeetingNotesSection(presentation, notesEditorHeight, false, true, true, notesTab), 1);
    m_content->addWidget(notesTab);
    m_content->addWidget(new TranscriptView(presentation, m_content));
    m_content->addWidget(new LiveSummaryTab(presentation, m_content));
    column->addWidget(m_content, 1);

    // The decisions filed during the call, under every tab.
    column->addWidget(new CapturedFooter(presentation, 10, false, true, this));

    // The own role being written, whoever began the draft.
    RoleWriteSheet::presentWhileDrafting(presentation.generalSettings(), this);
    // The call's fact check, whoever started it.
    FactCheckSheet::presentWhileShown(presentation.signalCards(), this);
    // The drafted decision waiting for review, and the filed one being edited.
    DecisionReviewSheet::presentWhileReviewing(presentation.decisions(), this);
    LedgerDecisionEditSheet::presentWhileEditing(presentation.decisions(), this);

    // The footer shows itself while it has something; the holder keeps it to the transcript tab.
    m_polishFooter = new QWidget(this);
    auto *footerHolder = new QVBoxLayout(m_polishFooter);
    footerHolder->setContentsMargins(0, 0, 0, 0);
    footerHolder->addWidget(new PolishFooter(presentation, m_polishFooter));
    column->addWidget(m_polishFooter);

    // Last: what the redactor took out of the prompts, once it took anything.
    column->addWidget(new SecretsFooter(presentation.redactions(), this));
    setTab(MeetingTab::transcript);

    // The tour's stop picks the tab it explains; a stop without one, or the tour's end, leaves the
    // tab where it is.
    NavigationFacade &navigation = presentation.navigation();
    auto followTour = [this, &navigation, last = std::optional<MeetingTab>()]() mutable {
        const std::optional<MeetingTab> tab = navigation.tourPresence().meetingTab;
        if (tab && tab != last)
            setTab(*tab);
        last = tab;
    };
    followTour();
    m_notifiers << navigation.bindableTourPresence().addNotifier(std::move(followTour));
}

MeetingColumn::~MeetingColumn() = default;

void MeetingColumn::setTab(MeetingTab tab)
{
    m_tab = tab;
    m_tabs->setSelection(MeetingTabs::rawValue(tab));
    m_content->setCurrentIndex(int(MeetingTabs::all().indexOf(tab)));
    m_polishFooter->setVisible(tab == MeetingTab::transcript);
}

QWidget *MeetingColumn::buildHeader()
{
    ContextFacade &context = m_presentation.context();
    RecordingFacade &recording = m_presentation.recording();
    auto *holder = new DragBackedRow(this);

    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(Space::xxl, 38, Space::xxl, Space::s);
    row->setSpacing(Space::m);

    auto *header = new QVBoxLayout;
    header->setContentsMargins(0, Space::m, 0, Space::l);
    header->setSpacing(Space::xs);
    header->addWidget(new MeetingTitleField(context, holder));

    m_suggestionRow = new QWidget(holder);
    auto *suggestion = new QHBoxLayout(m_suggestionRow);
    suggestion->setContentsMargins(0, 0, 0, 0);
    suggestion->setSpacing(Space::xs);
    suggestion->addWidget(new SymbolView(u"character.cursor.ibeam"_s, 10, Theme::accent, m_suggestionRow));
    m_suggestion = new ThemedLabel({}, Typo::caption, Theme::inkSecondary, m_suggestionRow);
    m_suggestion->setElidesAtEnd(true);
    suggestion->addWidget(m_suggestion);
    auto *use = new StyledButton(QuietButtonStyle { true }, u"Use"_s, u"meeting.suggestedTitle.use"_s, m_suggestionRow);
    use->setToolTip(u"Name this meeting with the proposed title"_s);
    suggestion->addWidget(use);
    auto *dismiss
        = new StyledButton(IconButtonStyle { 16 }, u"Dismiss"_s, u"meeting.suggestedTitle.dismiss"_s, m_suggestionRow);
    dismiss->setSymbol(u"xmark"_s);
    dismiss->setToolTip(u"Dismiss"_s);
    suggestion->addWidget(dismiss);
    suggestion->addStretch();
    connect(use, &QAbstractButton::clicked, &context, &ContextFacade::acceptSuggestedMeetingTitle);
    connect(dismiss, &QAbstractButton::clicked, &context, &ContextFacade::dismissSuggestedMeetingTitle);
    header->addWidget(m_suggestionRow);

    auto *meta = new QHBoxLayout;
    meta->setSpacing(Space::s);
    m_date = new ThemedLabel({}, Typo::caption, Theme::inkSecondary, holder);
    m_date->setElidesAtEnd(true);
    m_date->setObjectName(u"meeting.date"_s);
    meta->addWidget(m_date);
    m_contextDot = new Dot(holder);
    meta->addWidget(m_contextDot, 0, Qt::AlignVCenter);
    m_contextCount = new ThemedLabel({}, Typo::caption, Theme::inkSecondary, holder);
    m_contextCount->setObjectName(u"meeting.contextCount"_s);
    meta->addWidget(m_contextCount);
    meta->addStretch();
    header->addLayout(meta);
    row->addLayout(header, 1);
    row->addSpacing(Space::s);

    m_transition = new QWidget(holder);
    auto *transition = new QHBoxLayout(m_transition);
    transition->setContentsMargins(0, 0, 0, 0);
    transition->setSpacing(Space::xs);
    transition->addWidget(new ActivitySpinner(12, Theme::inkSecondary, m_transition));
    m_transitionText = new ThemedLabel({}, Typo::caption, Theme::inkSecondary, m_transition);
    transition->addWidget(m_transitionText);
    row->addWidget(m_transition);

    m_levelMeter = new MeetingLevelMeter(recording, holder);
    row->addWidget(m_levelMeter);
    row->addWidget(new SessionControls(recording, holder));

    const auto header_ = [this] { followHeader(); };
    m_notifiers << context.bindableSuggestedMeetingTitle().addNotifier(header_)
                << context.bindableContextSourceCount().addNotifier(header_)
                << recording.bindableSessionDate().addNotifier(header_)
                << recording.bindablePhase().addNotifier([this] { followLive(); });
    followHeader();
    followLive();
    return holder;
}

void MeetingColumn::followHeader()
{
    const QString suggestion = m_presentation.context().suggestedMeetingTitle();
    m_suggestionRow->setVisible(!suggestion.isEmpty());
    m_suggestion->setText(u"“"_s + suggestion + u"”"_s);
    m_date->setText(MeetingColumnText::sessionDateText(m_presentation.recording().sessionDate()));
    const int sources = m_presentation.context().contextSourceCount();
    m_contextDot->setVisible(sources >= 1);
    m_contextCount->setVisible(sources >= 1);
    m_contextCount->setText(contextLabel(sources));
}

void MeetingColumn::followLive()
{
    using Phase = RecordingFacade::Phase;
    const Phase phase = m_presentation.recording().phase();
    m_transition->setVisible(phase == Phase::starting || phase == Phase::stopping);
    m_transitionText->setText(phase == Phase::starting ? u"Starting"_s : u"Stopping"_s);
    m_levelMeter->setVisible(m_presentation.recording().isLive());
    if (m_setupScroll)
        m_setupScroll->setVisible(!m_presentation.recording().isLive());
}

void MeetingColumn::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

void MeetingColumn::setNotesEditorHeight(double height)
{
    if (height == m_notesEditorHeight)
        return;
    m_notesEditorHeight = height;
    Q_EMIT notesEditorHeightChanged();
}

} // namespace velmora

#include "moc_MeetingColumn.cpp"
