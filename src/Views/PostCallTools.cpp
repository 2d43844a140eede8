/*
 * Builds two widgets that mirror facade state: a footer with the post-call transcript passes and
 * their notices, and a button that exports the transcript to a text file. Both work the same way:
 * the constructor creates the children once, registers notifiers on bindable properties and calls
 * follow(), which reads the state again and sets visibility, texts and enabled flags. Clicks in
 * the footer go straight to the post-call facade, and the result comes back through the watched
 * properties. A click on the download button exports the text, asks for a path, writes the file
 * and hands a failure to the notices facade.
 */
#include "PostCallTools.h"

#include "DesignSystem/LiveIndicators.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/Surfaces.h"
#include "Platform/PlatformWording.h"
#include "Presentation/MeetingColumnText.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/PostCallFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Presentation/TranscriptFacade.h"
#include "Views/SaveLocation.h"
#include "Views/SpeakerAttributionNotice.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QSaveFile>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

// The polish footer

PolishFooter::PolishFooter(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_postCall(presentation.postCall())
    , m_presentation(presentation)
    , m_heading(new QWidget(this))
    , m_busy(new QWidget(m_heading))
    , m_busyText(new ThemedLabel({}, Typo::caption, Theme::inkSecondary, m_busy))
    , m_enhance(new StyledButton(QuietButtonStyle { true }, u"Enhance"_s, u"postcall.enhance"_s, m_heading))
    , m_retranscribe(new StyledButton(
          QuietButtonStyle { false }, u"Re-transcribe locally"_s, u"postcall.retranscribeLocal"_s, m_heading))
    , m_labelSpeakers(
          new StyledButton(QuietButtonStyle { true }, u"Label speakers"_s, u"postcall.labelSpeakers"_s, m_heading))
    , m_enhanceNote(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, m_heading))
    , m_microphoneNotice(new SpeakerAttributionNotice(
          {}, u"person.crop.circle.badge.questionmark"_s, u"polish.speakers.microphone"_s, this))
    , m_farSideNotice(new SpeakerAttributionNotice({}, u"person.2"_s, u"polish.speakers.farSide"_s, this))
    , m_retainedRow(new QWidget(this))
    , m_retainedText(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, m_retainedRow))
{
    setObjectName(u"polish.footer"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    column->addWidget(new Hairline(false, false, this));

    // The busy row and the pass buttons share this one line. follow() hides the buttons whenever
    // the busy row is shown, so both can stay in the layout for good.
    auto *heading = new QHBoxLayout(m_heading);
    heading->setContentsMargins(Space::xxl, Space::xs, Space::xxl, 0);
    heading->setSpacing(Space::s);
    heading->addWidget(new SectionLabel(u"Polish transcript"_s, m_heading));
    heading->addStretch();
    auto *busy = new QHBoxLayout(m_busy);
    busy->setContentsMargins(0, 0, 0, 0);
    busy->setSpacing(Space::xs);
    busy->addWidget(new BreathingDots(Theme::accent, m_busy));
    busy->addWidget(m_busyText);
    heading->addWidget(m_busy);
    m_enhance->setToolTip(u"Merge on-device Whisper captions with the Fireflies transcript and clean with the LLM"_s);
    m_retranscribe->setToolTip(
        u"Re-reads the retained recording through bounded overlapping windows. Uses the Most accurate model when it "
        "is already installed on a capable computer; otherwise keeps the call's original model. If automatic "
        "refinement is enabled in Settings, first use may download ~1.5 GB. Runs on "_s
        + PlatformWording::thisComputer() + u" — no upload."_s);
    heading->addWidget(m_enhance);
    heading->addWidget(m_retranscribe);
    heading->addWidget(m_labelSpeakers);
    m_enhanceNote->setWordWrap(true);
    // While the note is visible, its stretch factor gives it the spare width; while it is hidden,
    // the spacer after the section label pushes the controls to the trailing edge.
    heading->addWidget(m_enhanceNote, 1);
    column->addWidget(m_heading);

    // The notices bring a bottom margin but no top one, so the gap above them is the heading's
    // bottom margin, which follow() sets.
    for (SpeakerAttributionNotice *notice : { m_microphoneNotice, m_farSideNotice }) {
        notice->setContentsMargins(Space::xxl, 0, Space::xxl, Space::m);
        column->addWidget(notice);
    }

    auto *retained = new QHBoxLayout(m_retainedRow);
    retained->setContentsMargins(Space::xxl, 0, Space::xxl, Space::m);
    retained->setSpacing(Space::s);
    retained->addWidget(new SymbolView(u"waveform"_s, 10, Theme::inkTertiary, m_retainedRow), 0, Qt::AlignVCenter);
    m_retainedText->setWordWrap(true);
    retained->addWidget(m_retainedText, 1);
    auto *discard = new StyledButton(
        QuietButtonStyle { false }, u"Discard now"_s, u"polish.retainedAudio.discard"_s, m_retainedRow);
    discard->setToolTip(
        u"Drop the held audio immediately — the transcript stays; speaker attribution for this call becomes unavailable"_s);
    retained->addWidget(discard);
    column->addWidget(m_retainedRow);

    connect(m_enhance, &QAbstractButton::clicked, &m_postCall, &PostCallFacade::enhanceTranscriptWithFirefliesNow);
    // The facade counts the use and schedules the pass only while it can still run.
    connect(m_retranscribe, &QAbstractButton::clicked, &m_postCall, &PostCallFacade::retranscribeLocally);
    connect(m_labelSpeakers, &QAbstractButton::clicked, &m_postCall, &PostCallFacade::diarizeNow);
    connect(discard, &QAbstractButton::clicked, &m_postCall, &PostCallFacade::discardRetainedAudio);

    // The notifiers have to be kept: a QPropertyNotifier removes its callback when it is
    // destroyed. The parameter is generic because the bindables have different value types. A pass
    // that changes several properties runs follow() several times, so follow() must give the same
    // result however often it is called.
    const auto watch = [this](auto bindable) { m_notifiers << bindable.addNotifier([this] { follow(); }); };
    watch(m_postCall.bindableHasPolishControls());
    watch(m_postCall.bindableEnhancingTranscript());
    watch(m_postCall.bindableDiarizing());
    watch(m_postCall.bindableLocalRetranscribing());
    watch(m_postCall.bindableCanEnhanceWithFireflies());
    watch(m_postCall.bindableCanRetranscribeLocally());
    watch(m_postCall.bindableCanDiarize());
    watch(m_postCall.bindableTranscriptEnhanceNote());
    watch(m_postCall.bindableRetainedAudioNote());
    watch(m_postCall.bindableFarSideSeparationNote());
    watch(m_postCall.bindableEnhancementPending());
    watch(m_postCall.bindableDiarizeHelp());
    watch(presentation.recording().bindableMicrophoneNamingGap());
    // Notifiers report later changes only, so the state at construction has to be applied by hand.
    follow();
}

PolishFooter::~PolishFooter() = default;

// Works the whole footer out from current values and remembers nothing between calls. Enhancing
// and diarizing replace the three buttons and the note with the busy row; a local re-transcription
// leaves the line in place and shows its progress on its own button.
void PolishFooter::follow()
{
    const bool enhancing = m_postCall.enhancingTranscript();
    const bool diarizing = m_postCall.diarizing();
    const bool busy = enhancing || diarizing;
    m_busy->setVisible(busy);
    // Enhancing is tested first, so it names the row if both flags are set. With both clear the
    // diarizing text is set, which nobody sees because the row is hidden.
    m_busyText->setText(enhancing ? u"Enhancing with Fireflies…"_s : u"Diarizing…"_s);
    m_enhance->setVisible(!busy && m_postCall.canEnhanceWithFireflies());
    const bool retranscribing = m_postCall.localRetranscribing();
    m_retranscribe->setVisible(!busy && m_postCall.canRetranscribeLocally());
    m_retranscribe->setText(retranscribing ? u"Re-transcribing…"_s : u"Re-transcribe locally"_s);
    // The label has just changed, so the accessible name is taken from it again; updateGeometry()
    // below tells the layout that the button may need a different width.
    m_retranscribe->setAccessibleName(m_retranscribe->text());
    // Disabling blocks a second click while the pass runs; whether the button is shown at all
    // still depends on canRetranscribeLocally().
    m_retranscribe->setEnabled(!retranscribing);
    m_retranscribe->updateGeometry();
    m_labelSpeakers->setVisible(!busy && m_postCall.canDiarize());
    // Plain while the note-taking service's merge is still to come.
    m_labelSpeakers->setButtonStyle(QuietButtonStyle { !m_postCall.enhancementPending() });
    m_labelSpeakers->setToolTip(m_postCall.diarizeHelp());
    const QString note = m_postCall.transcriptEnhanceNote();
    m_enhanceNote->setText(note);
    m_enhanceNote->setVisible(!busy && !note.isEmpty());

    const std::optional<MicrophoneNamingGap> gap = m_presentation.recording().microphoneNamingGap();
    m_microphoneNotice->setVisible(gap.has_value());
    // The text is built only when there is a gap, because an empty optional must not be
    // dereferenced. Without one the hidden notice keeps its old text.
    if (gap)
        m_microphoneNotice->setText(MeetingColumnText::microphoneNamingNotice(*gap));
    const QString farSide = m_postCall.farSideSeparationNote();
    m_farSideNotice->setVisible(!farSide.isEmpty());
    m_farSideNotice->setText(farSide);
    const QString retained = m_postCall.retainedAudioNote();
    m_retainedRow->setVisible(!retained.isEmpty());
    m_retainedText->setText(retained);
    // The heading keeps its own space below only when nothing follows it.
    const bool followed = gap.has_value() || !farSide.isEmpty() || m_postCall.retainedAudioSeconds() > 0;
    // With a far-side note, for example, the heading ends at 0 and the notice's own Space::m
    // closes the footer; with nothing below, the heading adds that Space::m itself.
    m_heading->layout()->setContentsMargins(Space::xxl, Space::xs, Space::xxl, followed ? 0 : Space::m);
    // A child appears only together with its parent, so what was set above holds while the footer
    // is hidden and shows once it is visible.
    setVisible(m_postCall.hasPolishControls());
}

void PolishFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = Theme::surface.resolve(this);
    // Scales the theme colour's own alpha instead of replacing it: an opaque surface is painted at
    // 0.6, one already at 0.5 at 0.3.
    fill.setAlphaF(fill.alphaF() * 0.6f);
    painter.fillRect(rect(), fill);
}

// The download button

TranscriptDownloadButton::TranscriptDownloadButton(Presentation &presentation, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_button(new StyledButton(IconButtonStyle { 22 }, u"Download transcript"_s, u"transcript.download"_s, this))
    , m_saveLocation([](QWidget *parent, const QString &name) {
        // The default way to get a path. setSaveLocation() replaces it, and downloadTranscript()
        // calls whichever is set.
        return askSaveLocation(parent, u"Download transcript"_s, u"Text files (*.txt)"_s, u"txt"_s, name);
    })
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_button);
    m_button->setSymbol(u"arrow.down.doc"_s);
    m_button->setToolTip(u"Download the transcript as a text file"_s);
    connect(m_button, &QAbstractButton::clicked, this, &TranscriptDownloadButton::downloadTranscript);
    m_notifiers << presentation.transcript().bindableLineCount().addNotifier([this] { follow(); })
                << presentation.postCall().bindableDiarizing().addNotifier([this] { follow(); })
                << presentation.postCall().bindableEnhancingTranscript().addNotifier([this] { follow(); });
    follow();
}

TranscriptDownloadButton::~TranscriptDownloadButton() = default;

void TranscriptDownloadButton::follow()
{
    // Visibility is set on this wrapper and the enabled state on the inner button: an empty
    // transcript takes the control out of the row, a running pass leaves it in place but greyed.
    setVisible(m_presentation.transcript().lineCount() > 0);
    m_button->setEnabled(!m_presentation.postCall().diarizing() && !m_presentation.postCall().enhancingTranscript());
}

void TranscriptDownloadButton::downloadTranscript()
{
    TranscriptFacade &transcript = m_presentation.transcript();
    // Exported before the dialog opens, so the file holds the transcript as it stood at the click,
    // even if it changes while the user picks a path.
    const QString text = transcript.exportPlainText(QTimeZone::systemTimeZone());
    // Calling an empty std::function would throw, so an unset one yields an empty path and ends
    // the download just as a cancelled dialog does.
    const QString path = m_saveLocation ? m_saveLocation(window(), transcript.suggestedExportFilename()) : QString();
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // step leaves an existing file as it was.
    QSaveFile file(path);
    QString failure;
    // The chain stops at the first failing step and keeps that step's message. write() returns -1
    // on error but 0 for an empty text, which therefore still goes on to commit().
    if (!file.open(QIODevice::WriteOnly))
        failure = file.errorString();
    else if (file.write(text.toUtf8()) < 0)
        failure = file.errorString();
    else if (!file.commit())
        failure = file.errorString();
    if (!failure.isEmpty())
        m_presentation.notices().reportError(u"Couldn't save the transcript: "_s + failure);
}

} // namespace velmora

#include "moc_PostCallTools.cpp"
