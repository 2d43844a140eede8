#include "Views/Gallery.h"

#include "AI/RedactingGateway.h"
#include "Config/ConfigEnvironment.h"
#include "DesignSystem/ColorScheme.h"
#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Icons.h"
#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/SpeakerPalette.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/ThemedSelect.h"
#include "DesignSystem/Typo.h"
#include "Models/AI/PromptActivityTracker.h"
#include "Models/DesignSystem/ReadingTextScale.h"
#include "Models/NotesRtf.h"
#include "Models/TranscriptEntry.h"
#include "Platform/Whisper/WhisperModelGenerator.h"
#include "Presentation/AnswerFacade.h"
#include "Presentation/AppsFacade.h"
#include "Presentation/ComposerFacade.h"
#include "Presentation/ConnectedAppsSettingsFacade.h"
#include "Presentation/ContextFacade.h"
#include "Presentation/ExportFacade.h"
#include "Presentation/FirefliesPickerFacade.h"
#include "Presentation/LiveSurfaceRules.h"
#include "Presentation/MiroBoardChoice.h"
#include "Presentation/ModelDownloadStatusFacade.h"
#include "Presentation/NavigationFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RedactionFacade.h"
#include "Presentation/SampleCall.h"
#include "Presentation/SetupFacade.h"
#include "Presentation/TranscriptFacade.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Views/AIResponseView.h"
#include "Views/AIStudioView.h"
#include "Views/AccountPrivacyTab.h"
#include "Views/AnswerActionConfirmSheet.h"
#include "Views/AnswerActionsRow.h"
#include "Views/AnswerExportMenu.h"
#include "Views/AnswerFeedbackRow.h"
#include "Views/AssistantFailureStrip.h"
#include "Views/BlindSpotCardScenes.h"
#include "Views/ChipFlowScenes.h"
#include "Views/ClarificationCard.h"
#include "Views/ContentView.h"
#include "Views/Context/ContextPanelScenes.h"
#include "Views/Context/ContextSheetScenes.h"
#include "Views/ControlChips.h"
#include "Views/CopilotBlockScenes.h"
#include "Views/CopilotChipScenes.h"
#include "Views/CopilotLayout.h"
#include "Views/DecisionSheetScenes.h"
#include "Views/FactCheckSheetScenes.h"
#include "Views/FirefliesImportPicker.h"
#include "Views/FirstMeetingFeedbackSheet.h"
#include "Views/FocusSection.h"
#include "Views/FollowUpDraftCard.h"
#include "Views/GoogleAnalyticsReportSheet.h"
#include "Views/HeadsUpsPane.h"
#include "Views/HistoryScenes.h"
#include "Views/JumpToLatestButton.h"
#include "Views/Live/AgendaSection.h"
#include "Views/Live/AnswerRefineControls.h"
#include "Views/Live/AskComposer.h"
#include "Views/Live/CapturedFooter.h"
#include "Views/Live/ContextScreenBody.h"
#include "Views/Live/IdleRecordingNoticeBar.h"
#include "Views/Live/PrepareScreen.h"
#include "Views/Live/QuickPromptsBar.h"
#include "Views/Live/RailScreens.h"
#include "Views/Live/RecognitionControl.h"
#include "Views/Live/RunPromptDock.h"
#include "Views/Live/SecretsFooter.h"
#include "Views/Live/SignalsSection.h"
#include "Views/Live/SignedOutNoticeBar.h"
#include "Views/LiveHistoryBrowser.h"
#include "Views/LiveSummaryScenes.h"
#include "Views/MCPAppsSection.h"
#include "Views/MCPImportSheet.h"
#include "Views/MainWindow.h"
#include "Views/MeetingColumn.h"
#include "Views/MeetingNotesSection.h"
#include "Views/MemoryServerSection.h"
#include "Views/MenuBarView.h"
#include "Views/MiroBoardSheet.h"
#include "Views/ModelDownloadBanner.h"
#include "Views/Onboarding/CopilotDemoScenes.h"
#include "Views/Onboarding/SetupPanelScenes.h"
#include "Views/Onboarding/TourMeetingDemoScenes.h"
#include "Views/Onboarding/TourScenes.h"
#include "Views/Overlay/OverlayView.h"
#include "Views/ParakeetEngineScenes.h"
#include "Views/PastCallGalleryScenes.h"
#include "Views/PastCallTranscriptLines.h"
#include "Views/PrepareCalendarView.h"
#include "Views/PreparedContextOfferBanner.h"
#include "Views/PromptActivityViews.h"
#include "Views/PromptBudgetBar.h"
#include "Views/PromptChip.h"
#include "Views/PromptEditorView.h"
#include "Views/Recap/RecapScenes.h"
#include "Views/SelectableTranscriptText.h"
#include "Views/SentenceEmbeddingScenes.h"
#include "Views/SettingsView.h"
#include "Views/SignInSheetScenes.h"
#include "Views/SpeechPackScenes.h"
#include "Views/ThemedWidgets.h"
#include "Views/TranscriptSelectionBar.h"
#include "Views/TranscriptView.h"
#include "Views/Walkthrough/WalkthroughScenes.h"
#include "Views/WindowNotices.h"
#include "Views/WorkflowTracePanel.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int galleryWidth = 900;

// A token's colour over its name.
class Swatch final : public QWidget
{
public:
    Swatch(DynamicColor color, QString name, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_color(color)
        , m_name(std::move(name))
    {
        setToolTip(m_name);
    }

    QSize sizeHint() const override { return { 100, 56 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF chip(0.5, 0.5, width() - 1, 32);
        painter.setPen(QPen(Theme::hairlineStrong.resolve(this), 1));
        painter.setBrush(m_color.resolve(this));
        painter.drawRoundedRect(chip, Radius::s, Radius::s);
        painter.setPen(Theme::inkSecondary.resolve(this));
        painter.setFont(Typo::font(Typo::caption));
        painter.drawText(QRect(0, 36, width(), height() - 36), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
            QFontMetrics(painter.font()).elidedText(m_name, Qt::ElideRight, width()));
    }

private:
    DynamicColor m_color;
    QString m_name;
};

// One symbol of the icon table in the ink colour.
class Glyph final : public QWidget
{
public:
    Glyph(QString symbol, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_symbol(std::move(symbol))
    {
        setToolTip(m_symbol);
    }

    QSize sizeHint() const override { return { 24, 24 }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(4, 4, Icons::tinted(m_symbol, 16, Theme::ink.resolve(this), devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

QWidget *flow(const std::vector<QWidget *> &children, int spacing)
{
    auto *holder = new QWidget;
    auto *layout = new FlowLayout(spacing, spacing, holder);
    for (QWidget *child : children)
        layout->addWidget(child);
    return holder;
}

void addColours(QVBoxLayout *column)
{
    column->addWidget(new SectionLabel(u"Colour tokens"_s));
    std::vector<QWidget *> swatches;
    for (const Theme::NamedColor &named : Theme::all())
        swatches.push_back(new Swatch(*named.token, QString::fromLatin1(named.name)));
    column->addWidget(flow(swatches, Space::s));
}

void addType(QVBoxLayout *column)
{
    column->addWidget(new SectionLabel(u"Type"_s));
    auto *grid = new QVBoxLayout;
    grid->setSpacing(Space::xs);
    for (const Typo::NamedFont &named : Typo::all()) {
        auto *label = new QLabel(
            QString::fromLatin1(named.name) + u"  %1 px — Every word of the call, kept."_s.arg(named.token->size));
        label->setFont(Typo::font(*named.token));
        grid->addWidget(label);
    }
    column->addLayout(grid);

    column->addWidget(new SectionLabel(u"Reading scale"_s));
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::l);
    for (const double scale : { 0.85, 1.0, 1.3, 1.6 }) {
        auto *label = new QLabel(ReadingTextScale::label(scale) + u" Transcript text"_s);
        label->setFont(Typo::readingFont(Typo::body, scale));
        row->addWidget(label);
    }
    row->addStretch();
    column->addLayout(row);
}

void addControls(QVBoxLayout *column)
{
    column->addWidget(new SectionLabel(u"Actions"_s));
    auto *row = new QHBoxLayout;
    row->setSpacing(Space::s);
    row->addWidget(new StyledButton(PrimaryButtonStyle {}, u"Start recording"_s, u"gallery.primary"_s));
    auto *disabled = new StyledButton(PrimaryButtonStyle {}, u"Disabled"_s, u"gallery.primaryDisabled"_s);
    disabled->setEnabled(false);
    row->addWidget(disabled);
    row->addWidget(new StyledButton(QuietButtonStyle { false }, u"Dismiss"_s, u"gallery.quiet"_s));
    row->addWidget(new StyledButton(QuietButtonStyle { true }, u"Re-transcribe"_s, u"gallery.prominent"_s));
    auto *close = new StyledButton(IconButtonStyle { 22 }, u"Close"_s, u"gallery.icon"_s);
    close->setSymbol(u"xmark"_s);
    row->addWidget(close);
    auto *copy = new StyledButton(IconButtonStyle { 28 }, u"Copy"_s, u"gallery.iconLarge"_s);
    copy->setSymbol(u"doc.on.doc"_s);
    row->addWidget(copy);
    row->addStretch();
    column->addLayout(row);
    column->addWidget(new Hairline(false, false));

    column->addWidget(new SectionLabel(u"Choices"_s));
    auto *choices = new QHBoxLayout;
    choices->setSpacing(Space::l);
    choices->addWidget(new ThemedSelect(u"Appearance"_s, u"dark"_s, u"Dark"_s,
        { { u"Auto"_s, u"auto"_s }, { u"Light"_s, u"light"_s }, { u"Dark"_s, u"dark"_s } }, u"gallery.select"_s));
    const QList<QVariant> tabs { u"Answers"_s, u"Summary"_s, u"Context"_s };
    choices->addWidget(new PillTabStrip(
        tabs, u"Summary"_s, [](const QVariant &tab) { return tab.toString(); }, std::nullopt,
        [](const QVariant &tab) -> QString { return u"gallery.tab."_s + tab.toString(); }, u"Pane"_s));
    const QList<QVariant> symbolTabs { u"Transcript"_s, u"Notes"_s };
    choices->addWidget(new PillTabStrip(
        symbolTabs, u"Transcript"_s, [](const QVariant &tab) { return tab.toString(); },
        [](const QVariant &tab) -> QString { return tab == u"Notes"_s ? u"pencil"_s : u"waveform"_s; },
        [](const QVariant &tab) -> QString { return u"gallery.symbolTab."_s + tab.toString(); }, u"Meeting"_s));
    choices->addStretch();
    column->addLayout(choices);

    column->addWidget(new SectionLabel(u"Live"_s));
    auto *live = new QHBoxLayout;
    live->setSpacing(Space::m);
    live->addWidget(new StatusDot(Theme::recordRed, true, 8));
    live->addWidget(new StatusDot(Theme::ok, false, 8));
    live->addWidget(new LevelMeter(0.4, true, Theme::accent, { 0.55, 0.85, 1.0, 0.75, 0.5 }));
    live->addWidget(new LevelMeter(0.4, false, Theme::accent, { 0.55, 0.85, 1.0, 0.75, 0.5 }));
    live->addWidget(new QLabel(u"Writing"_s));
    live->addWidget(new TypingCaret);
    live->addWidget(new BreathingDots(Theme::inkSecondary));
    live->addStretch();
    column->addLayout(live);

    column->addWidget(new SectionLabel(u"Flow of chips"_s));
    std::vector<QWidget *> chips;
    for (const QString &chip : { u"Budget"_s, u"Roadmap for next quarter"_s, u"Hiring"_s, u"Q3 numbers"_s,
             u"Launch date"_s, u"Customer feedback"_s, u"Pricing"_s, u"Security review"_s })
        chips.push_back(new StyledButton(QuietButtonStyle { true }, chip, u"gallery.chip"_s));
    column->addWidget(flow(chips, Space::s));

    auto *card = new CardModifier(Space::l, Radius::m, Theme::surface);
    auto *body = new QLabel(u"A card holds a group of rows on the surface colour, outlined by a hairline."_s);
    body->setWordWrap(true);
    card->setContent(body);
    column->addWidget(card);
}

void addSpeakersAndIcons(QVBoxLayout *column)
{
    column->addWidget(new SectionLabel(u"Speakers"_s));
    std::vector<QWidget *> speakers;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    speakers.push_back(new Swatch(
        SpeakerPalette::color(TranscriptEntry(QUuid::createUuid(), TranscriptSource::mic, {}, now)), u"You"_s));
    for (const QString &name : { u"Anna"_s, u"Bob"_s, u"Speaker 1"_s, u"Alice"_s, u"Иван"_s, u"Alice "_s, u" Alice"_s })
        speakers.push_back(new Swatch(
            SpeakerPalette::color(TranscriptEntry(QUuid::createUuid(), TranscriptSource::system, {}, now, name)),
            name));
    column->addWidget(flow(speakers, Space::s));

    column->addWidget(new SectionLabel(u"Icons"_s));
    std::vector<QWidget *> glyphs;
    for (const Icons::Mapping &mapping : Icons::table())
        glyphs.push_back(new Glyph(QString::fromLatin1(mapping.symbol)));
    column->addWidget(flow(glyphs, Space::xs));
}

// A view over a made-up call; the view goes before the call it shows.
class SampleHost final : public QWidget
{
public:
    explicit SampleHost(SampleCall::Stage stage)
        : m_call(std::make_unique<SampleCall>(stage))
    {
        setAutoFillBackground(true);
    }
    ~SampleHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

    Presentation &presentation() const { return m_call->presentation(); }
    SampleCall &call() const { return *m_call; }

private:
    std::unique_ptr<SampleCall> m_call;
};

// Shows the host off screen so each footer makes its own read of the ledger (the samples have no
// account: it ends signed out), then puts each call's ledger in its sample state.
void settleLedgers(QWidget &host, const QList<std::pair<SampleCall *, SampleCall::LedgerSample>> &samples)
{
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    for (int turn = 0; turn < 20; ++turn)
        QCoreApplication::processEvents();
    for (const auto &[call, sample] : samples)
        call->setLedgerSample(sample);
}

std::unique_ptr<QWidget> meetingColumnAt(SampleCall::Stage stage)
{
    auto host = std::make_unique<SampleHost>(stage);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MeetingColumn(host->presentation(), 180, host.get()));
    host->resize(640, 760);
    settleLedgers(*host, {});
    return host;
}

std::unique_ptr<QWidget> meetingColumnIdle()
{
    return meetingColumnAt(SampleCall::Stage::idle);
}

std::unique_ptr<QWidget> meetingColumnRecording()
{
    return meetingColumnAt(SampleCall::Stage::recording);
}

std::unique_ptr<QWidget> meetingColumnAfterCall()
{
    return meetingColumnAt(SampleCall::Stage::afterCall);
}

// The live transcript alone, as the reader sees it scrolled up from the newest line.
std::unique_ptr<QWidget> transcriptText()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SelectableTranscriptText(*host->presentation().transcript().model(), host.get()));
    auto *jump = new JumpToLatestButton(u"Jump to latest transcript"_s, u"transcript.jumpToLatest"_s, host.get());
    host->resize(520, 560);
    jump->adjustSize();
    jump->move(host->width() - jump->width() - Space::l, host->height() - jump->height() - Space::l);
    return host;
}

// The notes section with its header over formatted notes of a running call.
std::unique_ptr<QWidget> meetingNotes()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    using NotesRtf::CharFormat;
    NotesRtf::Document notes;
    const auto paragraph = [&](int heading, NotesRtf::ListStyle list = NotesRtf::ListStyle::none) {
        notes.paragraphs.append(NotesRtf::Paragraph { {}, heading, list, list == NotesRtf::ListStyle::none ? 0 : 1 });
    };
    paragraph(1);
    notes.append(u"Q3 planning"_s, CharFormat { .bold = true, .pointSize = 20 });
    paragraph(0);
    notes.append(u"Decide the launch date "_s, {});
    notes.append(u"before"_s, CharFormat { .italic = true });
    notes.append(u" the security review, not after."_s, {});
    paragraph(0, NotesRtf::ListStyle::bullet);
    notes.append(u"Budget: "_s, CharFormat { .bold = true });
    notes.append(u"Anna owns the renewal"_s, {});
    paragraph(0, NotesRtf::ListStyle::bullet);
    notes.append(u"Vendor slip risk"_s, CharFormat { .underline = true });
    paragraph(0, NotesRtf::ListStyle::numbered);
    notes.append(u"Send the draft"_s, {});
    paragraph(0, NotesRtf::ListStyle::numbered);
    notes.append(u"Old pricing table"_s, CharFormat { .strikeOut = true });
    host->presentation().context().updateMeetingNotes(NotesRtf::write(notes));
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->addWidget(new MeetingNotesSection(host->presentation(), 260, false, false, true, host.get()));
    layout->addStretch();
    host->resize(560, 420);
    return host;
}

// Selects `words` in the transcript as a reader would, and lets the bar come up.
void selectInTranscript(TranscriptView &view, const QString &words)
{
    QTextDocument *document = view.text()->document();
    const int at = int(document->toPlainText().indexOf(words));
    if (at >= 0) {
        QTextCursor cursor(document);
        cursor.setPosition(at);
        cursor.setPosition(at + int(words.size()), QTextCursor::KeepAnchor);
        view.text()->setTextCursor(cursor);
    }
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
}

// The transcript tab of a call in progress with part of a turn selected and the bar that asks
// about it, and the row that says more is being written.
std::unique_ptr<QWidget> transcriptSelection()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, Space::m);
    auto *view = new TranscriptView(host->presentation(), host.get());
    layout->addWidget(view, 1);
    layout->addWidget(new TranscribingRow(host.get()));
    host->resize(560, 520);
    selectInTranscript(*view, u"two open findings"_s);
    return host;
}

// The whole main window over a made-up call at `stage`, on the live screen at its default size.
std::unique_ptr<QWidget> mainWindowAt(SampleCall::Stage stage, void (*prepare)(SampleHost &) = nullptr)
{
    auto host = std::make_unique<SampleHost>(stage);
    if (prepare)
        prepare(*host);
    auto *copilot = new CopilotVisibilityStore(
        UserDefaults::inMemory(), UserDefaults::inMemory(), [] { return nullptr; }, host.get());
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto *window = new MainWindow(host->presentation(), *copilot, host.get());
    // A main window is a window of its own unless told to be a child of the picture.
    window->setWindowFlags(Qt::Widget);
    window->content()->setStartupEnabled(false);
    layout->addWidget(window);
    host->resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    settleLedgers(*host, {});
    return host;
}

std::unique_ptr<QWidget> mainWindowIdle()
{
    return mainWindowAt(SampleCall::Stage::idle);
}

std::unique_ptr<QWidget> mainWindowRecording()
{
    return mainWindowAt(SampleCall::Stage::recording);
}

// A stopped call no engine could transcribe: its audio kept and its words to come, the setup
// checklist hidden so the transcript's own place shows.
std::unique_ptr<QWidget> mainWindowAwaitingWords()
{
    return mainWindowAt(SampleCall::Stage::awaitingWords, [](SampleHost &host) { host.presentation().setup().hide(); });
}

std::unique_ptr<QWidget> mainWindowAfterCall()
{
    return mainWindowAt(SampleCall::Stage::afterCall);
}

// The command palette open over the main window of a running call, as a still frame.
std::unique_ptr<QWidget> mainWindowWithPalette()
{
    std::unique_ptr<QWidget> host = mainWindowAt(SampleCall::Stage::recording);
    const bool reduced = Motion::reduceMotion();
    Motion::setReduceMotion(true);
    static_cast<SampleHost *>(host.get())->presentation().navigation().openPalette();
    QCoreApplication::processEvents();
    Motion::setReduceMotion(reduced);
    return host;
}

// A first run as this build starts it with no network: the setup checklist open, the speech
// model's failed download in the setup and in the error notice.
std::unique_ptr<QWidget> mainWindowFirstRunOffline()
{
    std::unique_ptr<QWidget> host = mainWindowAt(SampleCall::Stage::buildIdle);
    static_cast<SampleHost *>(host.get())->call().showOfflineFirstRun();
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    return host;
}

std::unique_ptr<QWidget> mainWindowSilent()
{
    return mainWindowAt(SampleCall::Stage::silentCall);
}

// The live surface of a call in progress, its transcript in speaker turns with a selection.
std::unique_ptr<QWidget> liveSurfaceSelection()
{
    std::unique_ptr<QWidget> window = mainWindowAt(SampleCall::Stage::recording);
    if (auto *view = window->findChild<TranscriptView *>())
        selectInTranscript(*view, u"only thing left to decide"_s);
    return window;
}

// The error toast of a finished call over the recording's performance banner.
std::unique_ptr<QWidget> windowNotices()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::afterCall);
    auto recording = std::make_unique<SampleCall>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::xl);
    layout->addWidget(new ErrorToast(host->presentation(), host.get()));
    layout->addWidget(new TranscriptionPerformanceBanner(recording->presentation(), host.get()));
    layout->addStretch();
    recording.release()->setParent(host.get());
    host->resize(640, 300);
    return host;
}

// A speech model's download as the meeting column shows it: coming down, failed (with Try again),
// and refused on disk; Parakeet's folder set aside.
std::unique_ptr<QWidget> modelDownloadBanners()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::l);
    const auto banner = [&](const std::function<void(ModelDownloadStatus &)> &report, const QString &name) {
        auto *status = new ModelDownloadStatus(host.get());
        report(*status);
        auto *facade = new ModelDownloadStatusFacade(*status, u"the Granite English speech model"_s,
            u"Until it is ready, English calls use the on-device model chosen in Transcription settings."_s,
            u"English calls use the on-device model chosen in Transcription settings instead."_s, host.get());
        // Try again shows where the download can start again.
        facade->setRetry([] {});
        layout->addWidget(new ModelDownloadBanner(*facade, name, host.get()));
    };
    banner([](ModelDownloadStatus &status) { status.reportProgress(176'000'000, 512'000'000); },
        u"gallery.download.progress"_s);
    banner(
        [](ModelDownloadStatus &status) {
            status.reportFailure(u"The model download failed. Check the connection, or choose another engine in "
                                 u"Transcription settings."_s);
        },
        u"gallery.download.failed"_s);
    banner(
        [](ModelDownloadStatus &status) {
            status.reportUnusable(u"Tensor encoder.out.weight holds values that are not finite numbers."_s);
        },
        u"gallery.download.unusable"_s);
    // Parakeet's failures are the toolkit's own sentences, here its folder that failed to load.
    auto *parakeetStatus = new ModelDownloadStatus(host.get());
    parakeetStatus->reportFailure(u"The Parakeet model on this computer is damaged, so Brindove set it aside and is "
                                  u"downloading it again. Until then, calls use the other transcription engine."_s);
    auto *parakeet = new ModelDownloadStatusFacade(*parakeetStatus, u"the Parakeet speech model"_s,
        u"Parakeet transcribes once it is ready."_s, u"Parakeet transcribes once it is ready."_s, host.get());
    parakeet->setFailureInOwnWords(true);
    parakeet->setRetry([] {});
    layout->addWidget(new ModelDownloadBanner(*parakeet, u"gallery.download.parakeet"_s, host.get()));
    layout->addStretch();
    host->resize(640, 360);
    return host;
}

// The route picker's summary with its popup laid out under it, over a recording call.
std::unique_ptr<QWidget> recognitionPopup()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->setSpacing(Space::xs);
    layout->addWidget(new RecognitionControl(host->presentation(), host.get()), 0, Qt::AlignLeft);
    layout->addWidget(new RecognitionPopup(host->presentation().engine(), host.get(), Qt::Widget), 0, Qt::AlignLeft);
    layout->addStretch();
    host->resize(RecognitionPopup::width + 2 * Space::l, 420);
    return host;
}

// The window's notice bars: a silent call on an expired session, then a call the guard paused on
// a session that was missing at launch.
std::unique_ptr<QWidget> noticeBars()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::silentCall);
    auto paused = std::make_unique<SampleCall>(SampleCall::Stage::silencePaused);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, Space::xl);
    layout->setSpacing(Space::s);
    layout->addWidget(new SignedOutNoticeBar(host->presentation(), host.get()));
    layout->addWidget(new IdleRecordingNoticeBar(host->presentation(), host.get()));
    layout->addWidget(new SignedOutNoticeBar(paused->presentation(), host.get()));
    layout->addWidget(new IdleRecordingNoticeBar(paused->presentation(), host.get()));
    layout->addStretch();
    paused.release()->setParent(host.get());
    host->resize(700, 380);
    return host;
}

// One carded decisions footer, as the meeting column builds it, over a call at `stage`.
std::unique_ptr<QWidget> capturedFooterAt(SampleCall::Stage stage, SampleCall::LedgerSample sample)
{
    auto host = std::make_unique<SampleHost>(stage);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, Space::xl, 0, Space::xl);
    layout->addWidget(new CapturedFooter(host->presentation(), 10, false, true, host.get()));
    layout->addStretch();
    host->resize(560, sample == SampleCall::LedgerSample::filed ? 230 : 110);
    settleLedgers(*host, { { &host->call(), sample } });
    return host;
}

// Folded: the header counts what was filed.
std::unique_ptr<QWidget> capturedFooterFolded()
{
    return capturedFooterAt(SampleCall::Stage::recording, SampleCall::LedgerSample::filedFolded);
}

// Unfolded: two decisions from the team's ledger and one kept on this machine.
std::unique_ptr<QWidget> capturedFooterRows()
{
    return capturedFooterAt(SampleCall::Stage::recording, SampleCall::LedgerSample::filed);
}

// The footer's three notices: the ledger not loaded yet, read with nothing filed during a live call,
// and not reachable.
std::unique_ptr<QWidget> capturedFooterNotices()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, Space::xl, 0, Space::xl);
    layout->setSpacing(Space::l);
    QList<std::pair<SampleCall *, SampleCall::LedgerSample>> samples { { &host->call(),
        SampleCall::LedgerSample::notLoaded } };
    layout->addWidget(new CapturedFooter(host->presentation(), 10, false, true, host.get()));
    for (const SampleCall::LedgerSample sample :
        { SampleCall::LedgerSample::nothingFiled, SampleCall::LedgerSample::unreachable }) {
        auto *call = new SampleCall(SampleCall::Stage::recording, host.get());
        layout->addWidget(new CapturedFooter(call->presentation(), 10, false, true, host.get()));
        samples.append({ call, sample });
    }
    layout->addStretch();
    host->resize(560, 300);
    settleLedgers(*host, samples);
    return host;
}

// The secrets footer with its breakdown laid out under it: two API keys, a card number and a
// password removed from the prompts of a call in progress.
std::unique_ptr<QWidget> secretsFooter()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    auto *log = new OutboundRedactionLog(host.get());
    using Kind = OutboundRedactor::FindingKind;
    log->record({ { Kind::apiKey, {} }, { Kind::paymentCard, {} }, { Kind::apiKey, {} }, { Kind::credential, {} } });
    QCoreApplication::processEvents();
    auto *redactions = new RedactionFacade(*log, host.get());
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, Space::xl, 0, Space::l);
    layout->setSpacing(Space::s);
    layout->addWidget(new SecretsFooter(*redactions, host.get()));
    auto *breakdown = new SecretsBreakdown(*redactions, host.get(), Qt::Widget);
    layout->addWidget(breakdown, 0, Qt::AlignRight);
    layout->addStretch();
    host->resize(560, 260);
    return host;
}

} // namespace

std::unique_ptr<QWidget> makeGallery()
{
    auto gallery = std::make_unique<QWidget>();
    gallery->setObjectName(u"gallery"_s);
    gallery->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(gallery.get());
    column->setSpacing(Space::m);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    addColours(column);
    addType(column);
    addControls(column);
    addSpeakersAndIcons(column);
    column->addStretch();
    gallery->resize(galleryWidth, column->heightForWidth(galleryWidth));
    return gallery;
}

void showGalleryWindows()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
        auto *scroll = new QScrollArea;
        scroll->setAttribute(Qt::WA_DeleteOnClose);
        scroll->setWindowTitle(
            scheme == ColorScheme::dark ? u"Brindove gallery — dark"_s : u"Brindove gallery — light"_s);
        scroll->setWidget(makeGallery().release());
        scroll->setWidgetResizable(true);
        setWindowColorScheme(scroll, &scheme);
        scroll->resize(galleryWidth + 24, std::min(screen.height() - 40, 1000));
        scroll->move(screen.left() + (scheme == ColorScheme::dark ? scroll->width() : 0), screen.top());
        scroll->show();
    }
}

namespace {

QList<Suggestion> sampleSignals()
{
    return {
        { .title = u"Nobody has said who signs off the budget."_s, .kind = SuggestionKind::missingInfo },
        { .title = u"Ask what happens to the pilot if the vendor slips a quarter."_s,
            .kind = SuggestionKind::question },
        { .title = u"The launch date assumes the security review passes first time; it has not in the last two "
                   u"releases."_s,
            .kind = SuggestionKind::risk },
    };
}

std::unique_ptr<QWidget> makeMenuBarPanel()
{
    return std::make_unique<MenuBarView>(MenuBarView::Sample {
        .phase = RecordingFacade::Phase::recording, .suggestions = sampleSignals(), .elapsedSeconds = 1472 });
}

// Between calls, right after the team digest was copied: the confirmation under its row.
std::unique_ptr<QWidget> makeMenuBarPanelDigestCopied()
{
    return std::make_unique<MenuBarView>(
        MenuBarView::Sample { .digestNotice = u"Team digest copied — paste it wherever it belongs."_s });
}

// The digest row's audiences, open under the row as its pull-down shows them.
std::unique_ptr<QWidget> makeMenuBarPanelDigestMenu()
{
    auto host = std::make_unique<QWidget>();
    auto *panel = new MenuBarView(MenuBarView::Sample {}, host.get());
    panel->adjustSize();
    host->resize(panel->size());
    // Lay the rows out now, before the panel is shown, so the row's place is known.
    panel->layout()->setGeometry(panel->rect());
    auto *row = panel->findChild<QWidget *>(u"menuBar.weeklyDigest"_s);
    auto *menu = panel->findChild<QMenu *>(u"menuBar.weeklyDigestMenu"_s);
    Q_EMIT menu->aboutToShow();
    menu->setParent(host.get(), Qt::Widget);
    menu->resize(menu->sizeHint());
    menu->move(row->mapTo(panel, QPoint(Space::m, row->height())));
    menu->show();
    return host;
}

std::unique_ptr<QWidget> makeIdleOverlay()
{
    return std::make_unique<OverlayView>(OverlayView::Sample {});
}

std::unique_ptr<QWidget> makeRecordingOverlay()
{
    return std::make_unique<OverlayView>(OverlayView::Sample { .phase = RecordingFacade::Phase::recording,
        .suggestions = sampleSignals(),
        .elapsedSeconds = 1472,
        .inputLevel = 0.6 });
}

// The recording's live screen too narrow for both columns: the copilot folded into its edge tab.
std::unique_ptr<QWidget> liveSurfaceFolded()
{
    std::unique_ptr<QWidget> host = mainWindowRecording();
    host->resize(CopilotLayout::threshold - 56, MainWindow::defaultHeight);
    return host;
}

// The context screen under its header: the second file picked and previewed, a folder that left
// files out, notes, sets, the glossary, and a term refused as one it already lists.
// The context screen under its header.
// The home screen's focus section: an error, a meeting under way with its brief, one starting
// soon, a meeting loaded into the call and the hidden meetings unfolded.
// The notes tab's agenda of a running call: two topics covered, the current one wrapping over
// several lines, two still open.
std::unique_ptr<QWidget> agendaChecklist()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showAgenda();
    QCoreApplication::processEvents();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xxl, Space::l, Space::xxl, Space::l);
    layout->addWidget(new AgendaSection(host->presentation().agenda(), host.get()));
    layout->addStretch();
    host->resize(420, 240);
    return host;
}

// The copilot's heads-ups tab alone, over a call at `stage` holding `sample` (none: as it stands).
std::unique_ptr<QWidget> headsUpsScene(
    SampleCall::Stage stage, std::optional<SampleCall::HeadsUpsSample> sample, int height)
{
    auto host = std::make_unique<SampleHost>(stage);
    if (sample)
        host->call().showHeadsUps(*sample);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HeadsUpsPane(host->presentation(), host.get()));
    host->resize(360, height);
    return host;
}

// During a call: a card of every kind, two unseen, one covered, with both notes and the
// fact-check flag under them.
std::unique_ptr<QWidget> headsUpsPane()
{
    return headsUpsScene(SampleCall::Stage::recording, SampleCall::HeadsUpsSample::everyKind, 1280);
}

// A call with nothing raised yet: the watch's dot, the manual scan and the listening line.
std::unique_ptr<QWidget> headsUpsPaneListening()
{
    return headsUpsScene(SampleCall::Stage::recording, SampleCall::HeadsUpsSample::listening, 160);
}

// Before anything was raised, outside a call.
std::unique_ptr<QWidget> headsUpsPaneEmpty()
{
    return headsUpsScene(SampleCall::Stage::idle, std::nullopt, 200);
}

// The signals list under a failed scan, its three earlier cards folded above the first unseen one.
std::unique_ptr<QWidget> signalsSection()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showHeadsUps(SampleCall::HeadsUpsSample::folded);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::m, Space::l, Space::m);
    layout->addWidget(new SignalsSection(host->presentation(), host.get()));
    layout->addStretch();
    host->resize(360, 640);
    return host;
}

std::unique_ptr<QWidget> focusSection()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showFocus();
    QCoreApplication::processEvents();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    auto *section = new FocusSection(host->presentation(), host.get());
    layout->addWidget(section);
    layout->addStretch();
    section->findChild<HiddenMeetingsDisclosure *>()->setExpanded(true);
    // The meeting under way as the pointer rests on it: its cue and hide button at full strength.
    for (FocusRow *row : section->rows())
        if (row->item().meetingID == u"evt-pricing"_s)
            row->setHovering(true, false);
    host->resize(420, 640);
    return host;
}

std::unique_ptr<QWidget> contextScreen()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showContext();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContextScreen(host->presentation(), host.get()));
    host->resize(MainWindow::defaultWidth, 760);
    const QList<QAbstractButton *> files = host->findChildren<QAbstractButton *>(u"context.file"_s);
    if (files.size() > 1)
        files.at(1)->click();
    if (auto *term = host->findChild<QLineEdit *>(u"context.glossary.term"_s)) {
        term->setText(u"velmora"_s);
        host->findChild<ContextScreenBody *>()->addTerm();
    }
    return host;
}

// The home screen's day with the next call, later ones (one set aside), context and carry-over.
std::unique_ptr<QWidget> homeScreenAt(int width, int height)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showHome();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PrepareScreen(host->presentation(), host.get()));
    host->resize(width, height);
    return host;
}

std::unique_ptr<QWidget> homeScreenWide()
{
    return homeScreenAt(MainWindow::defaultWidth, 760);
}

std::unique_ptr<QWidget> homeScreenNarrow()
{
    return homeScreenAt(600, 1180);
}

// The apps screen under its header, with cards in each state, a custom server and the add tile.
std::unique_ptr<QWidget> appsScreen()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showConnectedApps();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppsScreen(host->presentation(), host.get()));
    host->resize(MainWindow::defaultWidth, 1240);
    return host;
}

// The connected-apps section over the sample's connectors: rows connected, connecting, failed
// and custom, with the line on what the build cannot offer.
std::unique_ptr<QWidget> connectedAppsSection()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showConnectedApps();
    ConnectedAppsSettingsFacade &facade = host->presentation().connectedAppsSettings();
    facade.reseed();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->addWidget(new MCPAppsSection(facade, &host->presentation().apps(), host.get()));
    layout->addStretch(1);
    host->resize(560, 1100);
    return host;
}

// The memory server section of a development build, signed in: off, or serving on a loopback
// port with the copy button for an outside client.
std::unique_ptr<QWidget> memoryServerSectionAt(bool serving)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().signInForMemoryServer();
    ConnectedAppsSettingsFacade &facade = host->presentation().connectedAppsSettings();
    facade.reseed();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->addWidget(new MemoryServerSection(facade, host.get()));
    layout->addStretch(1);
    if (serving) {
        facade.setMemoryServerEnabled(true);
        // The listener starts on its own thread; the row follows once it is up.
        const QDeadlineTimer deadline(5000);
        while (!facade.memoryServerRow().showClientConfig && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    host->resize(560, 260);
    return host;
}

std::unique_ptr<QWidget> memoryServerSectionOff()
{
    return memoryServerSectionAt(false);
}

std::unique_ptr<QWidget> memoryServerSectionServing()
{
    return memoryServerSectionAt(true);
}

// The add-custom-server sheet as typed, refused, or added with a client id.
std::unique_ptr<QWidget> addServerSheet(const QString &url, const QString &clientID, bool press)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showConnectedApps();
    ConnectedAppsSettingsFacade &facade = host->presentation().connectedAppsSettings();
    facade.reseed();
    auto *sheet = new MCPAddServerSheet(*facade.makeMCPApps(), host.get());
    sheet->setWindowFlags(Qt::Widget);
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.name"_s)->setText(u"Acme CRM"_s);
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.url"_s)->setText(url);
    sheet->findChild<QLineEdit *>(u"settings.connected.custom.client-id"_s)->setText(clientID);
    if (press)
        sheet->findChild<QAbstractButton *>(u"settings.connected.custom.add"_s)->click();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->resize(sheet->width(), sheet->height());
    return host;
}

std::unique_ptr<QWidget> addServerSheetEntering()
{
    return addServerSheet(u"https://crm.example.com/mcp"_s, QString(), false);
}

std::unique_ptr<QWidget> addServerSheetRejected()
{
    return addServerSheet(u"http://crm.example.com/mcp"_s, QString(), true);
}

std::unique_ptr<QWidget> addServerSheetAdded()
{
    return addServerSheet(u"https://crm.example.com/mcp"_s, u"3MVG9-client"_s, true);
}

// The whiteboard's board sheet with a link that is not a board yet: the hint under the field.
std::unique_ptr<QWidget> miroBoardSheet()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    MCPServerDescriptor server;
    server.id = u"miro"_s;
    server.name = u"Miro"_s;
    auto *sheet = new MiroBoardSheet(
        std::make_unique<MiroBoardChoice>(nullptr, server, u"sample-call"_s, MCPConnectionLease {}), host.get());
    sheet->setWindowFlags(Qt::Widget);
    sheet->linkField()->setText(u"https://miro.com/pricing"_s);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    sheet->adjustSize();
    host->resize(sheet->width(), sheet->sizeHint().height());
    return host;
}

// The task write-back sheet as it opens over the sample call's tasks, one File button per task.
std::unique_ptr<QWidget> taskWritebackSheet()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    const QList<TasksArtifact::Item> tasks { { .task = u"Send the revised pricing sheet to Dana"_s, .owner = u"Lee"_s },
        { .task = u"Book the security review before the renewal call"_s },
        { .task = u"Draft the rollout note for the support team"_s, .owner = u"[OWNER?]"_s } };
    auto *sheet = new TaskWritebackSheet(host->presentation().exports(), tasks, host.get());
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    QCoreApplication::processEvents();
    host->resize(sheet->width(), sheet->height());
    return host;
}

// The same sheet after one File press per task: created, refused by the tracker, answered after
// the connection changed, and still filing. Each press waits for the one before it.
std::unique_ptr<QWidget> taskWritebackSheetFiled()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showTrackerFiling();
    const QList<TasksArtifact::Item> tasks { { .task = u"Send the revised pricing sheet to Dana"_s, .owner = u"Lee"_s },
        { .task = u"Book the security review before the renewal call"_s },
        { .task = u"Draft the rollout note for the support team"_s, .owner = u"Priya"_s },
        { .task = u"Share the customer reference list with Dana"_s } };
    auto *sheet = new TaskWritebackSheet(host->presentation().exports(), tasks, host.get());
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    const auto settle = [] {
        for (int turn = 0; turn < 20; ++turn)
            QCoreApplication::processEvents();
    };
    settle();
    for (int index = 0; index < tasks.size(); ++index) {
        if (QWidget *row = sheet->findChild<QWidget *>(u"taskWritebackSheet.task.%1"_s.arg(index)))
            if (auto *file = row->findChild<QAbstractButton *>(u"taskWritebackSheet.file"_s))
                file->click();
        settle();
    }
    host->resize(sheet->width(), sheet->height());
    return host;
}

// The import of a connected app's tool text over the sample's connectors, its app preselected.
std::unique_ptr<QWidget> importSheetFor(
    const QString &serverID, const std::function<void(MCPImportFlow &, SampleCall &)> &prepare)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showConnectedApps();
    MCPImportFlow *flow = host->presentation().context().connectorImport(serverID);
    auto *sheet = new MCPImportSheet(flow, host.get());
    sheet->setWindowFlags(Qt::Widget);
    if (flow && prepare)
        prepare(*flow, host->call());
    if (auto *query = sheet->findChild<QLineEdit *>(u"connected-import.query"_s))
        query->setText(u"renewal pricing"_s);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->resize(sheet->width(), sheet->height());
    return host;
}

std::unique_ptr<QWidget> importSheetConnecting()
{
    return importSheetFor(u"linear"_s, {});
}

std::unique_ptr<QWidget> importSheetConnected()
{
    return importSheetFor(u"notion"_s, [](MCPImportFlow &flow, SampleCall &) { flow.chooseTool(u"search_pages"_s); });
}

// A press refused before the call: the connector account stopped being ready.
std::unique_ptr<QWidget> importSheetError()
{
    return importSheetFor(u"notion"_s, [](MCPImportFlow &flow, SampleCall &call) {
        flow.chooseTool(u"search_pages"_s);
        call.setConnectorAccountReady(false);
        flow.run(u"renewal pricing"_s);
        call.setConnectorAccountReady(true);
    });
}

// The home screen's meeting-notes picker over the sample's listing.
std::unique_ptr<QWidget> meetingPickerAt(SampleCall::MeetingListingSample sample)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showMeetingListing(sample);
    auto *facade = new FirefliesPickerFacade(host->presentation().store(), host.get());
    auto *sheet = new FirefliesImportPicker(*facade, host.get());
    sheet->setWindowFlags(Qt::Widget);
    QCoreApplication::processEvents();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->resize(sheet->sizeHint().expandedTo(QSize(480, 360)));
    return host;
}

std::unique_ptr<QWidget> meetingPickerListed()
{
    return meetingPickerAt(SampleCall::MeetingListingSample::listed);
}

std::unique_ptr<QWidget> meetingPickerLoading()
{
    return meetingPickerAt(SampleCall::MeetingListingSample::loading);
}

std::unique_ptr<QWidget> meetingPickerFailed()
{
    return meetingPickerAt(SampleCall::MeetingListingSample::failed);
}

std::unique_ptr<QWidget> meetingPickerEmpty()
{
    return meetingPickerAt(SampleCall::MeetingListingSample::empty);
}

// The analytics app's report settings, opened from its connected row for the sample's call.
std::unique_ptr<QWidget> analyticsReportSheet()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showConnectedApps();
    AppsFacade &apps = host->presentation().apps();
    const QString analytics = u"google-analytics"_s;
    const std::optional<QString> callID = apps.beginReportSettings(analytics);
    auto *sheet = new GoogleAnalyticsReportSheet(apps, analytics, callID.value_or(QString()), host.get());
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->resize(sheet->sizeHint());
    return host;
}

// The copilot's answer feed at the width of its pane.
std::unique_ptr<QWidget> answerFeedAt(SampleCall::Stage stage)
{
    auto host = std::make_unique<SampleHost>(stage);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ResponseView(host->presentation(), host.get()));
    host->resize(400, 1040);
    return host;
}

// Two earlier exchanges, the live answer streaming and the next question waiting under it.
std::unique_ptr<QWidget> answerFeed()
{
    return answerFeedAt(SampleCall::Stage::answerStreaming);
}

// A finished answer with the failure of a request that never replaced it: the strip under its
// text, its refine row and actions under the strip, earlier ones above.
std::unique_ptr<QWidget> answerFeedFinished()
{
    return answerFeedAt(SampleCall::Stage::answers);
}

// An answer the model server cut short: the text that came, the failure under it, no controls.
std::unique_ptr<QWidget> answerFeedCut()
{
    return answerFeedAt(SampleCall::Stage::answerCut);
}

// A saved call opened again: the starters read from its transcript.
std::unique_ptr<QWidget> answerFeedStarters()
{
    return answerFeedAt(SampleCall::Stage::restoredCall);
}

// A card alone on the window's background, as wide as the copilot's feed.
std::unique_ptr<QWidget> feedCardHost(const std::function<QWidget *(QWidget *)> &make, int height)
{
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->addWidget(make(host.get()));
    layout->addStretch();
    host->resize(520, height);
    return host;
}

// Two questions before an answer, the first already answered.
std::unique_ptr<QWidget> clarificationCard()
{
    const auto option = [](const QString &label, std::optional<QString> detail = std::nullopt) {
        return ClarifyingQuestion::Option { .id = QUuid::createUuid(), .label = label, .detail = std::move(detail) };
    };
    PendingClarification pending { .id = QUuid::createUuid(),
        .prompt = u"Draft the rollout plan for the pilot"_s,
        .images = {},
        .questions = {
            { .id = QUuid::createUuid(),
                .question = u"Which region should the pilot start in?"_s,
                .header = u"Region"_s,
                .options = { option(u"EMEA"_s, u"Frankfurt data centre, GDPR review already done"_s),
                    option(u"North America"_s), option(u"APAC"_s, u"Needs the Singapore contract first"_s) },
                .multiSelect = false },
            { .id = QUuid::createUuid(),
                .question = u"Which teams take part in the first wave?"_s,
                .header = u"Teams"_s,
                .options = { option(u"Sales"_s), option(u"Customer support"_s), option(u"Finance"_s) },
                .multiSelect = true },
        } };
    return feedCardHost(
        [&](QWidget *parent) {
            auto *card = new ClarificationCard(
                pending, [](const QList<ClarificationAnswer> &) {}, [] {}, parent);
            for (auto *row : card->findChildren<QAbstractButton *>())
                if (row->accessibleName() == u"EMEA")
                    row->click();
            return card;
        },
        720);
}

std::unique_ptr<QWidget> followUpDraftCard()
{
    const FollowUpDraft::Draft draft { .subject = u"Follow-up: Q3 pilot review"_s,
        .body = u"Hi,\n\nThanks for the call — Q3 pilot review.\nGoal we set: Agree the pilot scope and owners\n\n"
                u"What we agreed:\n- Send the revised quote — Dana — by Friday\n"
                u"- Book the security review — owner TBD — by date TBD\n- Share the pilot metrics — Sam — by 30 "
                u"June\n\nIf I misstated anything, tell me and I'll correct it."_s };
    return feedCardHost([&](QWidget *parent) { return new FollowUpDraftCard(draft, parent); }, 240);
}

// The controls under answers, each over a made-up call: the refine row idle, with its undo, off
// with the store's reason and running; a rated, an unrated and an open rating row; the failure.
class AnswerControlsScene final : public QWidget
{
public:
    AnswerControlsScene()
        : m_answers(std::make_unique<SampleCall>(SampleCall::Stage::answers))
        , m_rewriting(std::make_unique<SampleCall>(SampleCall::Stage::answerRewriting))
    {
        setAutoFillBackground(true);
        AnswerFacade &answers = m_answers->presentation().answer();
        const QList<AIExchange> history = answers.history();
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
        column->setSpacing(Space::m);
        const auto caption = [&](const QString &text) {
            column->addWidget(new ThemedLabel(text, Typo::caption, Theme::inkMeta, this));
        };
        column->addWidget(new AssistantFailureStrip(answers, this));
        caption(u"Live answer — idle"_s);
        column->addWidget(new AnswerRefineControls(answers, AnswerRefine::Target::makeLive(), this));
        caption(u"Earlier answer — rewritten, undo available"_s);
        column->addWidget(new AnswerRefineControls(answers, AnswerRefine::Target::makeExchange(history[0].id), this));
        caption(u"Fixed-structure answer — off, with the reason as tooltip"_s);
        column->addWidget(new AnswerRefineControls(answers, AnswerRefine::Target::makeExchange(history[2].id), this));
        caption(u"Live answer — being rewritten"_s);
        column->addWidget(
            new AnswerRefineControls(m_rewriting->presentation().answer(), AnswerRefine::Target::makeLive(), this));
        caption(u"Rated, with its note"_s);
        column->addWidget(new AnswerFeedbackRow(answers, history[1].id, this));
        caption(u"Unrated"_s);
        column->addWidget(new AnswerFeedbackRow(answers, history[0].id, this));
        caption(u"Rated, editing its note"_s);
        auto *editing = new AnswerFeedbackRow(answers, history[1].id, this);
        column->addWidget(editing);
        if (auto *note = editing->findChild<QAbstractButton *>(u"answer.feedback.note"_s))
            note->click();
        if (auto *field = editing->findChild<QPlainTextEdit *>())
            field->setPlainText(u"Named both findings, but not who owns the fixes."_s);
        column->addStretch();
        resize(520, column->heightForWidth(520));
    }
    ~AnswerControlsScene() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }

private:
    std::unique_ptr<SampleCall> m_answers;
    std::unique_ptr<SampleCall> m_rewriting;
};

std::unique_ptr<QWidget> answerControls()
{
    return std::make_unique<AnswerControlsScene>();
}

// The strip under a finished answer: two planned writes, the save-as chips and the last result,
// as wide as the copilot column.
std::unique_ptr<QWidget> answerActionsRow()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::answerActions);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    Presentation &presentation = host->presentation();
    auto *row = new AnswerActionsRow(presentation.answer(), presentation.exports(), host.get());
    layout->addWidget(row);
    layout->addStretch();
    host->resize(CopilotLayout::copilotWidth + 2 * Space::l, 260);
    return host;
}

// The confirm sheet of a staged write.
std::unique_ptr<QWidget> confirmSheetAt(SampleCall::Stage stage)
{
    auto host = std::make_unique<SampleHost>(stage);
    AnswerFacade &answers = host->presentation().answer();
    auto *sheet = new AnswerActionConfirmSheet(answers, answers.stagedAnswerAction(), host.get());
    sheet->setWindowFlags(Qt::Widget);
    // On the window's canvas, as the sheet shows over it.
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->addWidget(sheet);
    // One item left out, to show how an unticked item reads.
    if (stage == SampleCall::Stage::stagedItemWrite) {
        const QList<QAbstractButton *> toggles
            = sheet->findChildren<QAbstractButton *>(u"connected-write.item-toggle"_s);
        if (toggles.size() > 2)
            toggles[2]->click();
    }
    host->resize(sheet->width() + 2 * Space::l, sheet->height() + 2 * Space::l);
    return host;
}

std::unique_ptr<QWidget> confirmSheetFields()
{
    return confirmSheetAt(SampleCall::Stage::stagedFieldWrite);
}

std::unique_ptr<QWidget> confirmSheetItems()
{
    return confirmSheetAt(SampleCall::Stage::stagedItemWrite);
}

// The run-prompt dock of a call in progress at the foot of the copilot column, in `state`.
std::unique_ptr<QWidget> promptDockAt(SampleCall::DockState state)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showDock(state);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto *dock = new RunPromptDock(host->presentation(), host.get());
    layout->addWidget(dock);
    // Room above the dock: its rows settle their heights only once shown.
    host->resize(CopilotLayout::copilotWidth, dock->heightForWidth(CopilotLayout::copilotWidth) + Space::xxl * 2);
    return host;
}

std::unique_ptr<QWidget> promptDockScanning()
{
    return promptDockAt(SampleCall::DockState::scanning);
}

std::unique_ptr<QWidget> promptDockWaitingForGoal()
{
    return promptDockAt(SampleCall::DockState::waitingForGoal);
}

std::unique_ptr<QWidget> promptDockPaused()
{
    return promptDockAt(SampleCall::DockState::paused);
}

// The dock of `host` with its context popover open over the copilot column.
std::unique_ptr<QWidget> promptDockContextOf(std::unique_ptr<SampleHost> host)
{
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    auto *dock = new RunPromptDock(host->presentation(), host.get());
    layout->addWidget(dock);
    // A still frame of the popover: drawn in the picture, not as a window of its own.
    auto *popover = new ContextPopover(host->presentation(), host.get());
    const int width = popover->width() + Space::xl * 2;
    host->resize(width, popover->height() + dock->heightForWidth(width) + Space::xxl * 2);
    // Just above the dock's header, where a popover of a button at the window's foot opens.
    popover->move(width - popover->width() - Space::m, Space::xl);
    popover->raise();
    return host;
}

// The popover during a call: the call's context and the recent calls that can join it, one of
// them attached.
std::unique_ptr<QWidget> promptDockContext()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showDock(SampleCall::DockState::scanning);
    return promptDockContextOf(std::move(host));
}

// The popover after a relaunch, no call running: untitled saved calls named as the past-calls
// list names them, the first added as context for the next question.
std::unique_ptr<QWidget> promptDockContextOutsideACall()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showUntitledPastCalls();
    return promptDockContextOf(std::move(host));
}

// The copilot pane of a call in progress on `tab`, over its prompt dock, at the column's width:
// two answers so far, two cards not yet seen and three earlier calls to draw on.
std::unique_ptr<QWidget> copilotPaneOn(CopilotTab tab)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showPastCalls();
    host->presentation().navigation().selectCopilotTab(tab);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new AIStudioView(
                          host->presentation(), [] {}, host.get()),
        1);
    layout->addWidget(new RunPromptDock(host->presentation(), host.get()));
    host->resize(CopilotLayout::copilotWidth, 760);
    QCoreApplication::processEvents();
    return host;
}

std::unique_ptr<QWidget> copilotPaneChat()
{
    return copilotPaneOn(CopilotTab::chat);
}

std::unique_ptr<QWidget> copilotPaneHeadsUps()
{
    return copilotPaneOn(CopilotTab::headsUps);
}

std::unique_ptr<QWidget> copilotPanePastCalls()
{
    return copilotPaneOn(CopilotTab::pastCalls);
}

// The past-call browser as the saved-calls list's sheet during a live call: the newest call read,
// its excerpt bar open with two lines picked.
std::unique_ptr<QWidget> pastCallBrowserExcerpt()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showBrowsableCalls();
    auto *browser = new LiveHistoryBrowser(host->presentation(), std::nullopt, false, false, host.get());
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser);
    host->resize(860, 900);
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    for (int turn = 0; turn < 300 && !browser->openedCall(); ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    if (auto *pick = browser->findChild<QAbstractButton *>(u"liveHistory.selectExcerpts"_s))
        pick->click();
    PastCallTranscriptModel &lines = browser->transcript()->lines();
    for (const int line : { 1, 2 })
        lines.setData(lines.index(lines.rowOf(line)), Qt::Checked, Qt::CheckStateRole);
    QCoreApplication::processEvents();
    return host;
}

// The prompt editor on the canvas it opens over, on the store's draft.
std::unique_ptr<QWidget> promptEditorOn(
    std::unique_ptr<SampleHost> host, const std::function<void(PromptEditorView &)> &edit = {})
{
    auto *editor
        = new PromptEditorView(host->presentation(), host->presentation().composer().promptDraft(), host.get());
    editor->setWindowFlags(Qt::Widget);
    if (edit)
        edit(*editor);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor, 0, Qt::AlignTop);
    layout->addStretch();
    host->resize(editor->width(), editor->height() + Space::xxl);
    return host;
}

// A new prompt begun from the composer's text: no title or icon yet.
std::unique_ptr<QWidget> promptEditorNew()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->presentation().composer().beginPromptFromText(
        u"Draft a short follow-up email to the attendees: the decisions we made, who owns each next step and by "
        u"when. Quote the transcript where a date was agreed."_s);
    QCoreApplication::processEvents();
    return promptEditorOn(std::move(host));
}

// An existing prompt whose text was cleared: "Save prompt" is off, with its reason shown as the
// tooltip it carries.
std::unique_ptr<QWidget> promptEditorEditInvalid()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    ComposerFacade &composer = host->presentation().composer();
    const QuickPrompt existing { u"custom-8D3F1A52-6B7C-4E9D-A1F0-2B3C4D5E6F70"_s, u"🧾"_s, u"Pricing pushback"_s,
        std::nullopt, u"Help me answer the pricing objection"_s,
        u"Help me answer the pricing objection with numbers from past notes."_s, true };
    composer.saveCustomPrompt(existing);
    composer.editPrompt(existing);
    QCoreApplication::processEvents();
    auto scene = promptEditorOn(std::move(host), [](PromptEditorView &editor) { editor.promptField()->clear(); });
    auto *editor = scene->findChild<PromptEditorView *>();
    // A still frame of the tooltip, under the button it explains.
    auto *tip = new CardModifier(Space::xs, Radius::s, Theme::surface, scene.get());
    tip->setContent(new ThemedLabel(editor->saveButton()->toolTip(), Typo::caption, Theme::ink));
    tip->adjustSize();
    scene->resize(scene->width(), scene->height() + tip->height());
    scene->layout()->activate();
    const QPoint below = editor->saveButton()->mapTo(scene.get(), QPoint(0, editor->saveButton()->height() + 4));
    tip->move(std::min(below.x(), scene->width() - tip->width() - Space::s), below.y());
    tip->raise();
    return scene;
}

// The budget summary at three widths over the breakdown panel, for one estimate.
std::unique_ptr<QWidget> promptBudget(const TokenEstimate &estimate, qint64 potential, bool appsEnabled)
{
    auto host = std::make_unique<QWidget>();
    host->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(host.get());
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    column->setSpacing(Space::m);
    for (const int width : { 320, 220, 160 }) {
        auto *summary = new BudgetSummary(estimate, host.get());
        summary->setFixedWidth(width);
        column->addWidget(summary);
    }
    auto *details = new CardModifier(0, Radius::m, Theme::surface, host.get());
    details->setContent(new PromptBudgetDetails(estimate, potential, appsEnabled));
    column->addWidget(details, 0, Qt::AlignLeft);
    column->addStretch();
    host->resize(PromptBudgetDetails::panelWidth + 2 * Space::xl, column->totalSizeHint().height() + Space::xl);
    return host;
}

// Within the mark, connected apps paused.
std::unique_ptr<QWidget> promptBudgetUnder()
{
    return promptBudget({ 14'000, 3'200, 2'000, 2'400 }, 2'000, false);
}

// Over the mark, connected apps on with room for fewer reads than the sources hold.
std::unique_ptr<QWidget> promptBudgetOver()
{
    return promptBudget({ 30'000, 8'000, 4'800, 2'400 }, 800, true);
}

// The trace of an answer that read a team's connected apps, as its card shows it.
QList<WorkflowStep> sampleTraceSteps(WorkflowStep::Status notionStatus)
{
    const auto app = [](const QString &id, const QString &name, WorkflowConnectionKind kind) {
        return WorkflowApp { .id = id, .name = name, .symbol = u"app"_s, .kind = kind };
    };
    using Status = WorkflowStep::Status;
    return {
        { .id = 0, .label = u"Read the transcript"_s, .status = Status::succeeded },
        { .id = 1,
            .label = u"Research connected apps"_s,
            .status = Status::succeeded,
            .app = app(u"brindove:research"_s, u"Brindove researcher"_s, WorkflowConnectionKind::local) },
        { .id = 2,
            .label = u"notion_search"_s,
            .status = notionStatus,
            .app = app(u"mcp:notion"_s, u"Notion"_s, WorkflowConnectionKind::mcp),
            .detail = notionStatus == Status::succeeded ? std::optional<QString>(u"Source found"_s) : std::nullopt },
        { .id = 3,
            .label = u"Search Linear issues"_s,
            .status = Status::noResults,
            .app = app(u"mcp:linear"_s, u"Linear"_s, WorkflowConnectionKind::mcp),
            .detail = u"No matching content found"_s },
        { .id = 4,
            .label = u"Check the decision ledger"_s,
            .status = Status::succeeded,
            .app = app(u"ledger:decisions"_s, u"Decision ledger"_s, WorkflowConnectionKind::api) },
        { .id = 5, .label = u"Draft the answer"_s, .status = Status::succeeded },
        { .id = 6, .label = u"Check the figures"_s, .status = Status::succeeded },
    };
}

PromptActivitySnapshot sampleTraceActivity(const QList<WorkflowStep> &steps, int sources)
{
    const double read = QDateTime(QDate(2026, 12, 18), QTime(9, 42)).toSecsSinceEpoch();
    const QList<PromptActivitySnapshot::Source> all {
        { .id = u"notion:launch"_s,
            .providerID = u"notion"_s,
            .providerName = u"Notion"_s,
            .sourceURL = u"https://www.notion.so/acme/Launch-plan-4f2a"_s,
            .retrievedAt = read,
            .excerpt = u"{\"text\": \"Launch moves to the 12th if the security review closes this week. Bob owns "
                       u"both open findings.\"}"_s },
        { .id = u"notion:pricing"_s,
            .providerID = u"notion"_s,
            .providerName = u"Notion"_s,
            .sourceURL = u"http://intranet.acme.local/pricing"_s,
            .retrievedAt = read,
            .excerpt = u"Annual plan stays at the current price; monthly rises by $2 next quarter."_s },
        { .id = u"notion:review"_s,
            .providerID = u"notion"_s,
            .providerName = u"Notion"_s,
            .sourceURL = u"https://www.notion.so/acme/Security-review-91c0"_s,
            .retrievedAt = read,
            .excerpt = u"Two findings open, fixes in testing."_s },
        { .id = u"notion:owners"_s,
            .providerID = u"notion"_s,
            .providerName = u"Notion"_s,
            .retrievedAt = read,
            .excerpt = u"Owners: Anna (note), Bob (fixes)."_s },
    };
    const PromptActivitySnapshot::Origin origin { .title = u"Nobody owns the security sign-off"_s,
        .quote = u"We still need someone to sign off on the review before the 12th."_s,
        .evidenceTimestamp = QDateTime(QDate(2026, 12, 18), QTime(9, 38)) };
    return PromptActivitySnapshot(steps, all.first(sources), origin, {});
}

std::unique_ptr<QWidget> traceHost(WorkflowTracePanel::Options options, bool expand, int height)
{
    return feedCardHost(
        [&](QWidget *parent) {
            auto *panel = new WorkflowTracePanel(std::move(options), parent);
            panel->setExpanded(expand);
            if (expand) {
                if (auto *origin = panel->findChild<PromptActivityOriginView *>())
                    origin->setExpanded(true);
            }
            return panel;
        },
        height);
}

// Folded while the answer streams: the check in progress and the stop button.
std::unique_ptr<QWidget> answerTraceStreaming()
{
    QList<WorkflowStep> steps = sampleTraceSteps(WorkflowStep::Status::running);
    steps = steps.first(3);
    steps[2].detail = u"Reading selected content"_s;
    return traceHost({ .steps = steps, .streaming = true, .onStop = [] {} }, false, 160);
}

// Unfolded after the answer: its origin, seven steps cut to six, and four sources cut to three.
std::unique_ptr<QWidget> answerTraceExpanded()
{
    const QList<WorkflowStep> steps = sampleTraceSteps(WorkflowStep::Status::succeeded);
    return traceHost({ .steps = steps, .activity = sampleTraceActivity(steps, 4) }, true, 760);
}

// A connector check that failed, which the store lets run again.
std::unique_ptr<QWidget> answerTraceRetry()
{
    const QList<WorkflowStep> steps = sampleTraceSteps(WorkflowStep::Status::failed).first(4);
    return traceHost({ .steps = steps,
                         .activity = sampleTraceActivity(steps, 1),
                         .canRetry = [](const QString &) { return true; },
                         .onRetry = [](const QString &) {} },
        true, 480);
}

// A finished answer whose research pass checked two connected apps, its rows as the research
// tracker writes them: the preparation, a check that found its source and one not allowed.
std::unique_ptr<QWidget> answerTraceResearch()
{
    using Phase = PromptResearchActivityEvent::Phase;
    QList<WorkflowStep> steps { { .id = 1,
        .label = u"Draft the answer"_s,
        .status = WorkflowStep::Status::running,
        .app = WorkflowApp { u"ai:gpt"_s, u"GPT-5.4"_s, u"cpu"_s, WorkflowConnectionKind::ai } } };
    const QHash<QString, QString> names { { u"everything"_s, u"Everything"_s }, { u"notion"_s, u"Notion"_s } };
    PromptActivityTracker tracker;
    tracker.beginResearch(steps);
    const QUuid sum = QUuid::createUuid();
    tracker.apply({ sum, u"everything"_s, u"get-sum"_s, Phase::started }, names, steps);
    tracker.apply({ sum, u"everything"_s, u"get-sum"_s, Phase::succeeded }, names, steps);
    tracker.apply({ QUuid::createUuid(), u"notion"_s, u"notion-update-page"_s, Phase::refused,
                      PromptResearchActivityEvent::Outcome::readNotAllowed },
        names, steps);
    tracker.finishResearch(steps);
    PromptActivityTracker::finish(steps, false, false);
    const PromptActivitySnapshot activity(steps,
        { { .id = u"everything:read-1"_s,
            .providerID = u"everything"_s,
            .providerName = u"Everything"_s,
            .toolName = u"get-sum"_s,
            .retrievedAt = double(QDateTime(QDate(2026, 12, 18), QTime(9, 42)).toSecsSinceEpoch()),
            .excerpt = u"The sum of 2 and 3 is 5."_s } },
        std::nullopt, {});
    return traceHost({ .steps = steps, .activity = activity }, true, 370);
}

// The copilot header's trailing controls over a finished answer, their share menu open: a still
// frame of the menu, drawn in the picture rather than as a popup window.
std::unique_ptr<QWidget> answerExportMenu()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::answerExport);
    auto *controls = new AnswerExportControls(host->presentation(), host.get());
    QMenu *menu = controls->menu();
    Q_EMIT menu->aboutToShow();
    menu->setParent(host.get(), Qt::Widget);
    const QSize menuSize = menu->sizeHint();
    const int width = std::max(CopilotLayout::copilotWidth, menuSize.width() + 2 * Space::l);
    host->resize(width, menuSize.height() + controls->sizeHint().height() + 3 * Space::l);
    controls->resize(controls->sizeHint());
    controls->move(width - controls->width() - Space::l, Space::l);
    menu->resize(menuSize);
    menu->move(width - menuSize.width() - Space::l, controls->geometry().bottom() + Space::xs);
    menu->show();
    return host;
}

// The confirmation of a new spreadsheet made from one of the answer's tables.
std::unique_ptr<QWidget> spreadsheetConfirmSheet()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::spreadsheetConfirm);
    Presentation &presentation = host->presentation();
    auto *sheet = new SpreadsheetExportConfirmSheet(
        presentation.exports(), presentation.exports().pendingSpreadsheetSummary(), host.get());
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->addWidget(sheet);
    sheet->adjustSize();
    host->resize(sheet->width() + 2 * Space::l, sheet->sizeHint().height() + 2 * Space::l);
    return host;
}

// The preparation sheet over the sample calendar, its first load ended: with the calendar (one
// meeting prepared, one picked) or without it, a name typed.
std::unique_ptr<QWidget> prepareSheetAt(SampleCall::PrepSample sample)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    host->call().showPreparation(sample);
    auto *sheet = new PrepareCalendarView(host->presentation(), host.get());
    sheet->setWindowFlags(Qt::Widget);
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->addWidget(sheet);
    if (sample == SampleCall::PrepSample::noCalendar)
        if (auto *name = sheet->findChild<QLineEdit *>(u"prepare.name"_s))
            name->setText(u"Board prep with Dana"_s);
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    for (int turn = 0; turn < 50 && (turn < 5 || host->presentation().context().prepLoading()); ++turn)
        QCoreApplication::processEvents();
    host->resize(sheet->width() + 2 * Space::l, sheet->height() + 2 * Space::l);
    return host;
}

std::unique_ptr<QWidget> prepareSheetEvents()
{
    return prepareSheetAt(SampleCall::PrepSample::calendar);
}

std::unique_ptr<QWidget> prepareSheetConnect()
{
    return prepareSheetAt(SampleCall::PrepSample::noCalendar);
}

// The offer banner in its three states, each over a sample of its own; the banners go before
// the samples they read.
class PrepOfferHost final : public QWidget
{
public:
    PrepOfferHost() { setAutoFillBackground(true); }
    ~PrepOfferHost() override { qDeleteAll(findChildren<QWidget *>(Qt::FindDirectChildrenOnly)); }
    std::vector<std::unique_ptr<SampleCall>> calls;
};

std::unique_ptr<QWidget> prepOfferBanners()
{
    auto host = std::make_unique<PrepOfferHost>();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    layout->setSpacing(Space::m);
    for (const SampleCall::PrepSample sample : { SampleCall::PrepSample::offerReady, SampleCall::PrepSample::offerMoved,
             SampleCall::PrepSample::offerMissing }) {
        auto *call = host->calls.emplace_back(std::make_unique<SampleCall>(SampleCall::Stage::idle)).get();
        call->showPreparation(sample);
        layout->addWidget(new PreparedContextOfferBanner(call->presentation(), host.get()));
    }
    layout->addStretch(1);
    host->resize(360, layout->sizeHint().height());
    return host;
}

// The ask composer with what goes along: two images, a folder of the call, and picked files
// still importing or failed.
std::unique_ptr<QWidget> composerAttachments()
{
    // Pictures drawn here: a whiteboard with three lines and a slide with a bar chart.
    const auto picture = [](const QColor &ground, const QList<QRect> &shapes, const QColor &ink) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(ground);
        QPainter painter(&image);
        for (const QRect &shape : shapes)
            painter.fillRect(shape, ink);
        painter.end();
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return data;
    };
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().showComposerAttachments(
        { { u"Whiteboard.png"_s,
              picture(QColor(0xF4F1EA), { { 40, 50, 220, 14 }, { 40, 90, 160, 14 }, { 40, 130, 190, 14 } },
                  QColor(0x2F5D8C)) },
            { u"Pricing slide.png"_s,
                picture(QColor(0x1F2937), { { 60, 120, 40, 60 }, { 130, 80, 40, 100 }, { 200, 40, 40, 140 } },
                    QColor(0xF59E0B)) } });
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    auto *composer = new AskComposer(
        host->presentation(), [](const QString &) {}, host.get());
    ComposerAttachmentFeedback feedback;
    const QString folder = u"/home/sample/Documents/"_s;
    feedback.stage({ QUrl::fromLocalFile(folder + u"Q3 plan & budget.xlsx"_s) }, AttachKind::file);
    const QList<QUuid> failed = feedback.stage({ QUrl::fromLocalFile(folder + u"Scan.heic"_s) }, AttachKind::image);
    feedback.stage({ QUrl::fromLocalFile(folder + u"Standup.m4a"_s) }, AttachKind::audio);
    feedback.settle(failed.constFirst(), std::nullopt);
    composer->showAttachmentFeedback(feedback);
    composer->editor()->setPlainText(u"Which of these numbers changed since the last review?"_s);
    layout->addStretch(1);
    layout->addWidget(composer);
    host->resize(860, 190);
    return host;
}

// The quick prompts bar without a row cap, as wide as the copilot column, with two prompts of the
// user's own: folded to sixteen chips, or opened.
std::unique_ptr<QWidget> quickPromptsAt(bool open)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().addCustomPrompts();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    auto *bar = new QuickPromptsBar(
        host->presentation(), [] {}, [](const QuickPrompt &) {}, std::nullopt, host.get());
    layout->addWidget(bar);
    layout->addStretch();
    if (open && bar->foldToggle())
        bar->foldToggle()->click();
    const int width = CopilotLayout::copilotWidth;
    host->resize(width, bar->heightForWidth(width - 2 * Space::l) + 2 * Space::l);
    return host;
}

std::unique_ptr<QWidget> quickPromptsFolded()
{
    return quickPromptsAt(false);
}

std::unique_ptr<QWidget> quickPromptsFull()
{
    return quickPromptsAt(true);
}

// The dock's capped bar at the foot of the copilot column with the all-prompts popover open over
// it, drawn in the picture rather than as a window of its own.
std::unique_ptr<QWidget> quickPromptsAllPrompts()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().addCustomPrompts();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, 0, Space::l, Space::l);
    layout->addStretch(1);
    ComposerFacade &composer = host->presentation().composer();
    auto *bar = new QuickPromptsBar(
        host->presentation(), [] {}, [&composer](const QuickPrompt &prompt) { composer.editPrompt(prompt); }, 2,
        host.get());
    layout->addWidget(bar);
    bar->openAllPrompts();
    AllPromptsPopover *popover = bar->allPromptsPopover();
    popover->setWindowFlags(Qt::Widget);
    popover->setAttribute(Qt::WA_TranslucentBackground, false);
    popover->setParent(host.get());
    const int width = popover->width() + 2 * Space::l;
    const int barHeight = bar->heightForWidth(width - 2 * Space::l);
    host->resize(width, popover->height() + barHeight + Space::s + 2 * Space::l);
    popover->move(Space::l, Space::l);
    popover->show();
    popover->raise();
    return host;
}

// A custom prompt's chip with its menu open beside it.
std::unique_ptr<QWidget> quickPromptsCustomMenu()
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::recording);
    host->call().addCustomPrompts();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
    auto *bar = new QuickPromptsBar(
        host->presentation(), [] {}, [](const QuickPrompt &) {}, std::nullopt, host.get());
    layout->addWidget(bar);
    layout->addStretch();
    if (bar->foldToggle())
        bar->foldToggle()->click();
    const int width = CopilotLayout::copilotWidth;
    const int barHeight = bar->heightForWidth(width - 2 * Space::l);
    host->resize(width, barHeight + 2 * Space::l + 90);
    // Opened from the last chip, "Next steps for R&D", on the row above the fold toggle.
    PromptChip *chip = bar->promptChips().last();
    QMenu *menu = chip->makeContextMenu(host.get());
    menu->setWindowFlags(Qt::Widget);
    menu->adjustSize();
    menu->move(Space::l + chip->sizeHint().width() / 2, Space::l + barHeight + Space::xs);
    menu->show();
    menu->raise();
    return host;
}

// The settings window's content on one tab, as the window shows it; the Connected Apps tab over
// the sample's connector manager.
std::unique_ptr<QWidget> settingsWindowOn(SettingsTab tab)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    if (tab == SettingsTab::connectedApps)
        host->call().showConnectedApps();
    host->presentation().navigation().selectSettingsTab(tab);
    // The selection reaches the facade on the next turn; the view opens on it.
    QCoreApplication::processEvents();
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new SettingsView(host->presentation(), host.get()));
    host->adjustSize();
    return host;
}

std::unique_ptr<QWidget> settingsGeneral()
{
    return settingsWindowOn(SettingsTab::general);
}

std::unique_ptr<QWidget> settingsTranscription()
{
    return settingsWindowOn(SettingsTab::transcription);
}

// The tab in `host` scrolled to the row named `name`, `above` pixels of the page over it.
void scrollToRow(QWidget *host, const QString &name, int above)
{
    QWidget *row = host->findChild<QWidget *>(name);
    for (QWidget *parent = row ? row->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(parent);
        if (!page || !page->widget())
            continue;
        // Once shown and laid out: the page has no scroll range before.
        QTimer::singleShot(0, page, [page, row, above] {
            page->verticalScrollBar()->setValue(row->mapTo(page->widget(), QPoint(0, 0)).y() - above);
        });
        break;
    }
}

// The tab in `host` scrolled to its on-device model and the row that takes a model of one's own.
void scrollToLocalModel(QWidget *host)
{
    scrollToRow(host, u"settings.transcription.local-model"_s, 3 * Space::xl);
}

std::unique_ptr<QWidget> settingsTranscriptionModel()
{
    std::unique_ptr<QWidget> host = settingsWindowOn(SettingsTab::transcription);
    scrollToLocalModel(host.get());
    return host;
}

// A folder kept for as long as its parent lives.
class KeptFolder final : public QObject
{
public:
    using QObject::QObject;
    QTemporaryDir folder;
};

// The same section on a computer with 3 CPU threads and 8 GB, once a model file of one's own that
// was cut short has been refused.
std::unique_ptr<QWidget> settingsTranscriptionModelSmallMachine()
{
    std::unique_ptr<QWidget> settings = settingsWindowOn(SettingsTab::transcription);
    auto *host = static_cast<SampleHost *>(settings.get());
    TranscriptionSettingsFacade &facade = host->presentation().transcriptionSettings();
    Config::HardwareProfile machine;
    machine.logicalCPUCount = 3;
    machine.memoryGB = 7.6;
    machine.vectorUnits = Hardware::VectorUnits::avx2;
    facade.poseMachine(machine);
    auto *files = new KeptFolder(host);
    const QString cut = files->folder.filePath(u"ggml-small.bin"_s);
    QFile file(cut);
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray whole = whisper::WhisperModelGenerator::generate(whisper::WhisperModelShape::micro(), 7);
        file.write(whole.left(whole.size() / 2));
        file.close();
    }
    // Chosen on the page as shown: showing it again would clear the refusal. The check reads the
    // file on a thread of its own and reports through this thread's events.
    host->setAttribute(Qt::WA_DontShowOnScreen);
    host->show();
    QCoreApplication::processEvents();
    QEventLoop checked;
    QObject::connect(&facade, &TranscriptionSettingsFacade::ownModelChecked, &checked, &QEventLoop::quit);
    facade.chooseOwnModel(cut);
    if (!facade.checkingOwnModel().isEmpty())
        checked.exec();
    scrollToLocalModel(host);
    return settings;
}

std::unique_ptr<QWidget> settingsAI()
{
    return settingsWindowOn(SettingsTab::ai);
}

// The AI tab scrolled to its Live Summary switch, which says whether this build can run it.
std::unique_ptr<QWidget> settingsAILiveSummary()
{
    std::unique_ptr<QWidget> host = settingsWindowOn(SettingsTab::ai);
    scrollToRow(host.get(), u"settings.ai.live-summary.enabled"_s, 4 * Space::xl);
    return host;
}

// The AI tab scrolled to the local model server's rows and the caption that names the servers.
std::unique_ptr<QWidget> settingsAILocalServer()
{
    std::unique_ptr<QWidget> host = settingsWindowOn(SettingsTab::ai);
    scrollToRow(host.get(), u"settings.ai.lmstudio.enabled"_s, 6 * Space::xl);
    return host;
}

std::unique_ptr<QWidget> settingsConnectedApps()
{
    return settingsWindowOn(SettingsTab::connectedApps);
}

// The same tab scrolled to its work apps: the rows of the sample's connector manager.
std::unique_ptr<QWidget> settingsConnectedWorkApps()
{
    std::unique_ptr<QWidget> host = settingsWindowOn(SettingsTab::connectedApps);
    auto *section = host->findChild<MCPAppsSection *>();
    for (QWidget *parent = section ? section->parentWidget() : nullptr; parent; parent = parent->parentWidget()) {
        auto *page = qobject_cast<QScrollArea *>(parent);
        if (!page || !page->widget())
            continue;
        // Once shown and laid out: the page has no scroll range before.
        QTimer::singleShot(0, page, [page, section] {
            page->verticalScrollBar()->setValue(section->mapTo(page->widget(), QPoint(0, 0)).y() - Space::xl);
        });
        break;
    }
    return host;
}

std::unique_ptr<QWidget> settingsAccountPrivacy()
{
    return settingsWindowOn(SettingsTab::accountPrivacy);
}

// The privacy tab scrolled to its usage data section, below the page's first screen.
std::unique_ptr<QWidget> settingsAccountPrivacyUsage()
{
    std::unique_ptr<QWidget> host = settingsWindowOn(SettingsTab::accountPrivacy);
    auto *page = host->findChild<AccountPrivacyTab *>();
    QWidget *section = page ? page->findChild<QWidget *>(u"settings.privacy.analytics"_s) : nullptr;
    while (section && section->parentWidget() != page->widget())
        section = section->parentWidget();
    // Once shown and laid out, when the page knows how far it scrolls.
    if (section)
        QTimer::singleShot(0, page, [page, section] { page->verticalScrollBar()->setValue(section->y() - Space::m); });
    return host;
}

// The first-meeting question as it opens, and answered with a note begun.
std::unique_ptr<QWidget> firstMeetingFeedback(bool answered)
{
    auto host = std::make_unique<SampleHost>(SampleCall::Stage::idle);
    auto *sheet = new FirstMeetingFeedbackSheet(host->presentation(), host.get());
    sheet->setWindowFlags(Qt::Widget);
    if (answered) {
        sheet->findChild<QAbstractButton *>(u"feedback.firstMeeting.worked"_s)->click();
        sheet->findChild<QPlainTextEdit *>(u"feedback.firstMeeting.note"_s)
            ->setPlainText(u"Both sides came through clearly.\nThe speaker names took a minute to settle."_s);
    }
    auto *layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sheet);
    host->resize(sheet->width(), sheet->height());
    return host;
}

std::unique_ptr<QWidget> firstMeetingFeedbackOpening()
{
    return firstMeetingFeedback(false);
}

std::unique_ptr<QWidget> firstMeetingFeedbackAnswered()
{
    return firstMeetingFeedback(true);
}

// Qt's PNG writer maps a quality of 80 to zlib's level 1.
constexpr int pngFastestCompression = 80;

} // namespace

QStringList renderScreenshots(const QString &folder, QString *error)
{
    QStringList written;
    if (!QDir().mkpath(folder)) {
        *error = u"Could not create the folder %1."_s.arg(folder);
        return written;
    }
    const std::pair<QString, std::unique_ptr<QWidget> (*)()> views[] = {
        { u"design-system"_s, &makeGallery },
        { u"main-window-idle"_s, &mainWindowIdle },
        { u"main-window-first-run-offline"_s, &mainWindowFirstRunOffline },
        { u"main-window-recording"_s, &mainWindowRecording },
        { u"main-window-after-call"_s, &mainWindowAfterCall },
        { u"main-window-awaiting-words"_s, &mainWindowAwaitingWords },
        { u"live-surface-folded"_s, &liveSurfaceFolded },
        { u"context-screen"_s, &contextScreen },
        { u"home-screen-wide"_s, &homeScreenWide },
        { u"home-screen-narrow"_s, &homeScreenNarrow },
        { u"focus-section"_s, &focusSection },
        { u"agenda-checklist"_s, &agendaChecklist },
        { u"headsups-pane"_s, &headsUpsPane },
        { u"headsups-pane-listening"_s, &headsUpsPaneListening },
        { u"headsups-pane-empty"_s, &headsUpsPaneEmpty },
        { u"headsups-signals-section"_s, &signalsSection },
        { u"apps-screen"_s, &appsScreen },
        { u"connected-apps-section"_s, &connectedAppsSection },
        { u"memory-server-section-off"_s, &memoryServerSectionOff },
        { u"memory-server-section-serving"_s, &memoryServerSectionServing },
        { u"connected-apps-add-entering"_s, &addServerSheetEntering },
        { u"connected-apps-add-rejected"_s, &addServerSheetRejected },
        { u"connected-apps-add-added"_s, &addServerSheetAdded },
        { u"connected-apps-miro-board"_s, &miroBoardSheet },
        { u"task-writeback-sheet"_s, &taskWritebackSheet },
        { u"task-writeback-sheet-filed"_s, &taskWritebackSheetFiled },
        { u"connected-apps-import-connecting"_s, &importSheetConnecting },
        { u"connected-apps-import-connected"_s, &importSheetConnected },
        { u"connected-apps-import-error"_s, &importSheetError },
        { u"meeting-picker-listed"_s, &meetingPickerListed },
        { u"meeting-picker-loading"_s, &meetingPickerLoading },
        { u"meeting-picker-failed"_s, &meetingPickerFailed },
        { u"meeting-picker-empty"_s, &meetingPickerEmpty },
        { u"connected-apps-analytics-report"_s, &analyticsReportSheet },
        { u"meeting-column-idle"_s, &meetingColumnIdle },
        { u"meeting-column-recording"_s, &meetingColumnRecording },
        { u"meeting-column-after-call"_s, &meetingColumnAfterCall },
        { u"window-notices"_s, &windowNotices },
        { u"model-download-banners"_s, &modelDownloadBanners },
        { u"transcript-text"_s, &transcriptText },
        { u"transcript-selection"_s, &transcriptSelection },
        { u"live-surface-selection"_s, &liveSurfaceSelection },
        { u"menu-bar-panel"_s, &makeMenuBarPanel },
        { u"menu-bar-panel-digest-copied"_s, &makeMenuBarPanelDigestCopied },
        { u"menu-bar-panel-digest-menu"_s, &makeMenuBarPanelDigestMenu },
        { u"overlay-idle"_s, &makeIdleOverlay },
        { u"overlay-recording"_s, &makeRecordingOverlay },
        { u"palette-open"_s, &mainWindowWithPalette },
        { u"recognition-popup"_s, &recognitionPopup },
        { u"notice-bars"_s, &noticeBars },
        { u"main-window-silent"_s, &mainWindowSilent },
        { u"meeting-notes"_s, &meetingNotes },
        { u"answer-feed"_s, &answerFeed },
        { u"answer-feed-finished"_s, &answerFeedFinished },
        { u"answer-feed-cut"_s, &answerFeedCut },
        { u"answer-feed-starters"_s, &answerFeedStarters },
        { u"clarification-card"_s, &clarificationCard },
        { u"followup-draft-card"_s, &followUpDraftCard },
        { u"answer-controls"_s, &answerControls },
        { u"answer-actions-row"_s, &answerActionsRow },
        { u"confirm-sheet-fields"_s, &confirmSheetFields },
        { u"confirm-sheet-items"_s, &confirmSheetItems },
        { u"prompt-dock-scanning"_s, &promptDockScanning },
        { u"prompt-dock-waiting-for-goal"_s, &promptDockWaitingForGoal },
        { u"prompt-dock-paused"_s, &promptDockPaused },
        { u"prompt-dock-context"_s, &promptDockContext },
        { u"prompt-dock-context-outside-a-call"_s, &promptDockContextOutsideACall },
        { u"context-panel"_s, &ContextPanelScenes::panel },
        { u"context-panel-add-menu"_s, &ContextPanelScenes::addMenu },
        { u"context-panel-sets-menu"_s, &ContextPanelScenes::setsMenu },
        { u"context-conversation-picker"_s, &ContextPanelScenes::conversationPicker },
        { u"context-chat-archive-picker"_s, &ContextPanelScenes::chatArchivePicker },
        { u"quick-prompts-folded"_s, &quickPromptsFolded },
        { u"quick-prompts-full"_s, &quickPromptsFull },
        { u"quick-prompts-all-prompts"_s, &quickPromptsAllPrompts },
        { u"quick-prompts-custom-menu"_s, &quickPromptsCustomMenu },
        { u"captured-footer-folded"_s, &capturedFooterFolded },
        { u"captured-footer-rows"_s, &capturedFooterRows },
        { u"captured-footer-notices"_s, &capturedFooterNotices },
        { u"secrets-footer"_s, &secretsFooter },
        { u"copilot-pane-chat"_s, &copilotPaneChat },
        { u"copilot-pane-headsups"_s, &copilotPaneHeadsUps },
        { u"copilot-pane-pastcalls"_s, &copilotPanePastCalls },
        { u"past-call-browser-excerpt"_s, &pastCallBrowserExcerpt },
        { u"prompt-editor-new"_s, &promptEditorNew },
        { u"prompt-editor-edit-invalid"_s, &promptEditorEditInvalid },
        { u"prompt-budget-under"_s, &promptBudgetUnder },
        { u"prompt-budget-over"_s, &promptBudgetOver },
        { u"answer-trace-streaming"_s, &answerTraceStreaming },
        { u"answer-trace-expanded"_s, &answerTraceExpanded },
        { u"answer-trace-retry"_s, &answerTraceRetry },
        { u"answer-trace-research"_s, &answerTraceResearch },
        { u"answer-export-menu"_s, &answerExportMenu },
        { u"spreadsheet-confirm-sheet"_s, &spreadsheetConfirmSheet },
        { u"composer-attachments"_s, &composerAttachments },
        { u"prepare-sheet-events"_s, &prepareSheetEvents },
        { u"prepare-sheet-connect"_s, &prepareSheetConnect },
        { u"prep-offer-banners"_s, &prepOfferBanners },
        { u"settings-general"_s, &settingsGeneral },
        { u"settings-transcription"_s, &settingsTranscription },
        { u"settings-transcription-model"_s, &settingsTranscriptionModel },
        { u"settings-transcription-model-small-machine"_s, &settingsTranscriptionModelSmallMachine },
        { u"settings-ai"_s, &settingsAI },
        { u"settings-ai-live-summary"_s, &settingsAILiveSummary },
        { u"settings-ai-local-server"_s, &settingsAILocalServer },
        { u"settings-connected-apps"_s, &settingsConnectedApps },
        { u"settings-connected-work-apps"_s, &settingsConnectedWorkApps },
        { u"settings-account-privacy"_s, &settingsAccountPrivacy },
        { u"settings-account-privacy-usage"_s, &settingsAccountPrivacyUsage },
        { u"settings-speech-pack-missing"_s, &SpeechPackScenes::missing },
        { u"settings-speech-pack-downloading"_s, &SpeechPackScenes::downloading },
        { u"settings-speech-pack-failed"_s, &SpeechPackScenes::failed },
        { u"settings-speech-pack-ready"_s, &SpeechPackScenes::ready },
        { u"settings-parakeet-missing"_s, &ParakeetEngineScenes::missing },
        { u"settings-parakeet-downloading"_s, &ParakeetEngineScenes::downloading },
        { u"settings-parakeet-failed"_s, &ParakeetEngineScenes::failed },
        { u"settings-parakeet-ready"_s, &ParakeetEngineScenes::ready },
        { u"settings-meaning-downloading"_s, &SentenceEmbeddingScenes::downloading },
        { u"settings-meaning-failed"_s, &SentenceEmbeddingScenes::failed },
        { u"settings-meaning-ready"_s, &SentenceEmbeddingScenes::ready },
        { u"first-meeting-feedback"_s, &firstMeetingFeedbackOpening },
        { u"first-meeting-feedback-answered"_s, &firstMeetingFeedbackAnswered },
        { u"past-call-outcome"_s, &pastCallOutcomeScene },
        { u"home-footer"_s, &homeFooterScene },
        { u"history-idle"_s, &HistoryScenes::idle },
        { u"history-live"_s, &HistoryScenes::live },
        { u"history-restored"_s, &HistoryScenes::restored },
        { u"history-awaiting-words"_s, &HistoryScenes::awaitingWords },
        { u"history-empty"_s, &HistoryScenes::empty },
        { u"history-import-sheet"_s, &HistoryScenes::importSheet },
        { u"history-import-review"_s, &HistoryScenes::importReview },
        { u"history-import-running"_s, &HistoryScenes::importRunning },
        { u"history-import-done"_s, &HistoryScenes::importDone },
        { u"chip-flow"_s, &chipFlowScene },
        { u"blindspot-suggestion-cards"_s, &BlindSpotCardScenes::suggestionCards },
        { u"blindspot-note-cards"_s, &BlindSpotCardScenes::noteCards },
        { u"blindspot-status-lines"_s, &BlindSpotCardScenes::statusLines },
        { u"live-summary-briefing"_s, &LiveSummaryScenes::briefing },
        { u"live-summary-failure"_s, &LiveSummaryScenes::failure },
        { u"live-summary-quiet"_s, &LiveSummaryScenes::quiet },
        { u"live-summary-first-refresh"_s, &LiveSummaryScenes::firstRefresh },
        { u"live-summary-empty"_s, &LiveSummaryScenes::empty },
        { u"live-summary-off"_s, &LiveSummaryScenes::off },
        { u"live-summary-no-backend"_s, &LiveSummaryScenes::noBackend },
        { u"tour-demo-transcript"_s, &TourMeetingDemoScenes::transcript },
        { u"tour-demo-notes"_s, &TourMeetingDemoScenes::notes },
        { u"tour-demo-summary"_s, &TourMeetingDemoScenes::summary },
        { u"setup-panel-expanded"_s, &SetupPanelScenes::expanded },
        { u"setup-panel-collapsed"_s, &SetupPanelScenes::collapsed },
        { u"setup-panel-downloading"_s, &SetupPanelScenes::downloading },
        { u"setup-panel-checking"_s, &SetupPanelScenes::checking },
        { u"setup-panel-converting"_s, &SetupPanelScenes::converting },
        { u"setup-panel-collapsed-downloading"_s, &SetupPanelScenes::collapsedDownloading },
        { u"tour-demo-blindspots-scanning"_s, &CopilotDemoScenes::blindSpotsScanning },
        { u"tour-demo-blindspots"_s, &CopilotDemoScenes::blindSpotsAtRest },
        { u"tour-demo-chat-reading"_s, &CopilotDemoScenes::chatReading },
        { u"tour-demo-chat"_s, &CopilotDemoScenes::chatAtRest },
        { u"tour-demo-pastcall"_s, &CopilotDemoScenes::pastCall },
        { u"tour-demo-decision"_s, &CopilotDemoScenes::decision },
        { u"tour-start"_s, &TourScenes::startStop },
        { u"tour-transcript"_s, &TourScenes::transcriptStop },
        { u"tour-blindspots"_s, &TourScenes::blindSpotsStop },
        { u"tour-chat"_s, &TourScenes::chatStop },
        { u"tour-pastcalls"_s, &TourScenes::pastCallsStop },
        { u"tour-last-stop"_s, &TourScenes::lastStop },
        { u"factcheck-sheet-results"_s, &FactCheckSheetScenes::results },
        { u"factcheck-sheet-sources"_s, &FactCheckSheetScenes::webSources },
        { u"factcheck-sheet-running"_s, &FactCheckSheetScenes::running },
        { u"factcheck-sheet-failed"_s, &FactCheckSheetScenes::failed },
        { u"copilot-block-fresh"_s, &CopilotBlockScenes::fresh },
        { u"copilot-block-framed"_s, &CopilotBlockScenes::framed },
        { u"copilot-block-recording-menu"_s, &CopilotBlockScenes::recordingMenu },
        { u"copilot-block-custom-type"_s, &CopilotBlockScenes::customType },
        { u"decision-review-filled"_s, &DecisionSheetScenes::reviewFilled },
        { u"decision-review-blank"_s, &DecisionSheetScenes::reviewBlank },
        { u"ledger-edit-filled"_s, &DecisionSheetScenes::ledgerFilled },
        { u"ledger-edit-empty"_s, &DecisionSheetScenes::ledgerEmpty },
        { u"ledger-edit-saving"_s, &DecisionSheetScenes::ledgerSaving },
        { u"ledger-edit-signed-out"_s, &DecisionSheetScenes::ledgerSignedOut },
        { u"copilot-chips-rows"_s, &CopilotChipScenes::chipRows },
        { u"copilot-chips-theme-menu"_s, &CopilotChipScenes::themeMenu },
        { u"copilot-chips-role-menu"_s, &CopilotChipScenes::roleMenu },
        { u"copilot-chips-add-menu"_s, &CopilotChipScenes::addMenu },
        { u"copilot-chips-custom-dialog"_s, &CopilotChipScenes::customPositionDialog },
        { u"recap-summary-call"_s, &RecapScenes::summaryCall },
        { u"recap-nothing-yet"_s, &RecapScenes::nothingToRecap },
        { u"context-link-sheet-doc"_s, &ContextSheetScenes::linkSheetDoc },
        { u"context-link-sheet-notion"_s, &ContextSheetScenes::linkSheetNotion },
        { u"context-save-set-sheet"_s, &ContextSheetScenes::saveSetSheet },
        { u"context-chips-suggestions"_s, &ContextSheetScenes::chipsAndSuggestions },
        { u"signin-code-entry"_s, &SignInSheetScenes::codeEntry },
        { u"signin-code-sent"_s, &SignInSheetScenes::codeSent },
        { u"signin-wrong-code"_s, &SignInSheetScenes::wrongCode },
        { u"signin-new-password"_s, &SignInSheetScenes::newPassword },
        { u"signin-server-error"_s, &SignInSheetScenes::serverError },
        { u"signin-phone-code-sent"_s, &SignInSheetScenes::phoneCodeSent },
        { u"signin-during-call"_s, &SignInSheetScenes::duringCall },
        { u"walkthrough-transcript"_s, &WalkthroughScenes::transcriptStep },
        { u"walkthrough-copilot"_s, &WalkthroughScenes::copilotStep },
        { u"walkthrough-notes"_s, &WalkthroughScenes::notesStep },
        { u"walkthrough-apps"_s, &WalkthroughScenes::appsStep },
    };
    for (const auto &[name, make] : views) {
        for (const ColorScheme scheme : { ColorScheme::light, ColorScheme::dark }) {
            std::unique_ptr<QWidget> view = make();
            setWindowColorScheme(view.get(), &scheme);
            view->setAttribute(Qt::WA_DontShowOnScreen);
            view->show();
            const QString file
                = QDir(folder).filePath(name + (scheme == ColorScheme::dark ? u"-dark.png"_s : u"-light.png"_s));
            // Layouts settle on posted events (a column shown once the size is known).
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            // zlib's fastest level: saving at the default one took an eighth of the gallery's time;
            // this one saves in 40 % less for files a tenth larger.
            if (!view->grab().save(file, "PNG", pngFastestCompression)) {
                *error = u"Could not write %1."_s.arg(file);
                return written;
            }
            written << file;
        }
    }
    return written;
}

} // namespace velmora
