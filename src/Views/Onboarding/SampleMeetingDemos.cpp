/*
 * Builds three inert example panes from one ExampleSession's sample call: a transcript that
 * reveals itself line by line, a read-only notes editor and a live summary. Each constructor
 * frames its view through framedColumn and ends with makeInert, once the child widgets exist. The
 * transcript and summary panes own the model or facade that their view reads by reference, so the
 * view must be deleted first. Only the transcript runs on a clock: the first show starts a
 * single-shot timer, and every step finishes the arriving line or brings in the next, then rearms
 * the timer until the last line is finished.
 */
#include "Views/Onboarding/SampleMeetingDemos.h"

#include "AI/LiveSummaryService.h"
#include "DesignSystem/Metrics.h"
#include "Models/NotesRtf.h"
#include "Onboarding/ExampleSession.h"
#include "Presentation/LiveSummaryFacade.h"
#include "Presentation/TranscriptModel.h"
#include "Views/LiveSummaryTab.h"
#include "Views/MeetingNotesEditor.h"
#include "Views/Onboarding/DemoFrames.h"
#include "Views/SelectableTranscriptText.h"
#include "Views/TranscriptSelectionBar.h"

#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The pane fills its widget; its content is one stack opening with the header.
QVBoxLayout *framedColumn(
    QWidget *owner, DemoPane *&pane, const QString &label, const QString &detail, const QMargins &headerPadding)
{
    // The pane goes back through the reference and the column through the return value, so the
    // caller can parent its view to the pane's content and add it below the header.
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    pane = new DemoPane(owner);
    outer->addWidget(pane);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QWidget(content);
    auto *headerRow = new QVBoxLayout(header);
    headerRow->setContentsMargins(headerPadding);
    headerRow->addWidget(new DemoHeader(label, detail, header));
    column->addWidget(header);
    pane->setContent(content);
    return column;
}

} // namespace

// ---- SampleTranscriptDemo ----

SampleTranscriptDemo::SampleTranscriptDemo(ExampleSession &example, QWidget *parent)
    : QWidget(parent)
    , m_call(example.call())
    , m_model(std::make_unique<TranscriptModel>())
    , m_entries(m_call.transcriptEntries(QDateTime::currentDateTime()))
    , m_moves(tourMotion() && !Motion::reduceMotion())
    , m_timer(new QTimer(this))
{
    setAccessibleName(u"Example transcript, fictional call"_s);
    QVBoxLayout *column = framedColumn(
        this, m_pane, u"Example"_s, u"Fictional call"_s, QMargins(Space::m, Space::m, Space::m, Space::xs));
    QWidget *content = m_pane->content();
    m_text = new SelectableTranscriptText(*m_model, content);
    column->addWidget(m_text, 1);
    m_transcribing = new QWidget(content);
    auto *rowPadding = new QVBoxLayout(m_transcribing);
    rowPadding->setContentsMargins(Space::m, 0, Space::m, Space::s);
    rowPadding->addWidget(new TranscribingRow(m_transcribing));
    column->addWidget(m_transcribing);

    // Single shot because the two waits differ: each step asks nextStepDelay how long the next one
    // is.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SampleTranscriptDemo::step);
    if (!m_moves) {
        // Counting every entry as finished makes nextStepDelay return nothing, so without motion
        // no timer is ever started.
        m_committed = m_entries.size();
        m_model->appendLines(m_entries);
    } else if (!m_entries.isEmpty()) {
        m_arriving = 0;
        const auto &line = m_call.lines.constFirst();
        m_model->setProvisionalLines({ ProvisionalLine { line.source, line.text } });
    }
    // Comes after both branches because the answer depends on m_committed.
    m_transcribing->setVisible(showsTranscribingRow());
    makeInert(this);
}

// Members are destroyed before QWidget deletes its children, so without this delete m_model would
// go while the view still refers to it.
SampleTranscriptDemo::~SampleTranscriptDemo()
{
    // The transcript view reads its model until it is gone.
    delete m_pane;
}

bool SampleTranscriptDemo::showsTranscribingRow() const
{
    return m_moves && m_committed < m_entries.size();
}

std::optional<int> SampleTranscriptDemo::nextStepDelay() const
{
    // An empty call ends here too, since 0 >= 0.
    if (!m_moves || m_committed >= m_entries.size())
        return std::nullopt;
    return m_arriving ? arrivingMs : pauseMs;
}

void SampleTranscriptDemo::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_started)
        return;
    // Set once and never cleared: hiding and showing the pane again does not restart the reveal or
    // add a second wait.
    m_started = true;
    if (const auto delay = nextStepDelay())
        schedule(*delay);
}

void SampleTranscriptDemo::schedule(int delay)
{
    m_timer->start(delay);
}

void SampleTranscriptDemo::step()
{
    // A direct call may come while a timeout is pending; stopping it keeps one step from being
    // followed early by another.
    m_timer->stop();
    if (!nextStepDelay())
        return;
    if (m_arriving) {
        // The arriving line stands finished, with its speaker and time.
        m_arriving.reset();
        // The provisional text is cleared before the finished entry is added, so the line does not
        // stand in the model twice.
        m_model->setProvisionalLines({});
        m_model->appendLines({ m_entries.at(m_committed) });
        ++m_committed;
        m_transcribing->setVisible(showsTranscribingRow());
    } else {
        m_arriving = m_committed;
        // The same index reads m_call.lines here and m_entries when the line finishes, so the two
        // lists must match one to one.
        const auto &line = m_call.lines.at(m_committed);
        m_model->setProvisionalLines({ ProvisionalLine { line.source, line.text } });
    }
    // Steps taken by hand before the first show leave the timer idle; showEvent then picks up the
    // wait for whichever phase was reached.
    if (const auto delay = nextStepDelay(); delay && m_started)
        schedule(*delay);
}

// ---- SampleNotesDemo ----

SampleNotesDemo::SampleNotesDemo(ExampleSession &example, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(u"Example notes"_s);
    DemoPane *pane = nullptr;
    QVBoxLayout *column = framedColumn(
        this, pane, u"Notes"_s, u"Example · yours, private"_s, QMargins(Space::m, Space::m, Space::m, 0));
    m_editor = new MeetingNotesEditor(pane->content());
    // The handler is empty, so a change the editor reports goes nowhere.
    m_editor->setOnChange([](const std::optional<QByteArray> &) {});
    m_editor->apply(rtf(example.call()));
    // After the load, which decides editing by whether the notes could be read.
    m_editor->setReadOnly(true);
    column->addWidget(m_editor, 1);
    makeInert(this);
}

SampleNotesDemo::~SampleNotesDemo() = default;

// Notes "A" and "B" become "•  A" and "•  B" joined by one newline, with none after the last. An
// empty list still reaches NotesRtf::rtf, as an empty string.
std::optional<QByteArray> SampleNotesDemo::rtf(const TourSampleCall &call)
{
    QStringList lines;
    lines.reserve(call.preparedNotes.size());
    for (const QString &note : call.preparedNotes)
        lines.append(u"•  "_s + note);
    return NotesRtf::rtf(lines.join(u'\n'));
}

// ---- SampleSummaryDemo ----

SampleSummaryDemo::SampleSummaryDemo(ExampleSession &example, QWidget *parent)
    : SampleSummaryDemo(
        example,
        [](const LiveSummaryBriefing &briefing, const QList<LiveSummaryChapter> &recap) {
            return LiveSummaryService::demo(briefing, recap);
        },
        parent)
{ }

SampleSummaryDemo::SampleSummaryDemo(ExampleSession &example, const ServiceMaker &makeService, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(u"Example live summary"_s);
    const auto &prepared = example.call().preparedBriefing;
    // The facade has to exist before the tab, which takes it by reference. The maker is called
    // once, here, with a briefing stamped with the current time.
    m_summary = std::make_unique<LiveSummaryFacade>(
        makeService(prepared.briefing(QDateTime::currentDateTime()), prepared.chapters()));
    QVBoxLayout *column
        = framedColumn(this, m_pane, u"Live Summary"_s, u"Example"_s, QMargins(Space::m, Space::m, Space::m, 0));
    m_tab = new LiveSummaryTab(*m_summary, m_pane->content());
    column->addWidget(m_tab, 1);
    makeInert(this);
}

// As in the transcript pane, m_summary would otherwise be destroyed before the child widgets that
// use it.
SampleSummaryDemo::~SampleSummaryDemo()
{
    // The tab reads the facade until it is gone.
    delete m_pane;
}

} // namespace velmora

#include "moc_SampleMeetingDemos.cpp"
