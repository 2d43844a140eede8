#pragma once

#include "Models/TranscriptEntry.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace velmora {

class DemoPane;
class ExampleSession;
class LiveSummaryFacade;
class LiveSummaryService;
class LiveSummaryTab;
class MeetingNotesEditor;
class SelectableTranscriptText;
class TranscriptModel;
struct LiveSummaryBriefing;
struct LiveSummaryChapter;
struct TourSampleCall;

// The example panes the tour lays over the meeting column, built from the live screen's own views
// and fed from the sample call. They are pictures: nothing in them takes focus, a click or a
// scroll, and nothing they show is ever stored or sent.

// The sample call being transcribed: each line arrives as text still being recognised, then
// stands as a finished line with its speaker and time, 0.9 s a line, under "Transcribing…" until
// the last. With reduced motion the whole call shows at once. The reveal's timer belongs to the
// pane, so a pane that goes away changes nothing later.
class SampleTranscriptDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleTranscriptDemo)

public:
    // A line arrives, and stands finished this long after.
    static constexpr int arrivingMs = 350;
    // Then the next line arrives this long after.
    static constexpr int pauseMs = 550;

    explicit SampleTranscriptDemo(ExampleSession &example, QWidget *parent = nullptr);
    ~SampleTranscriptDemo() override;

    // Whether the lines are revealed one by one (the tour's motion on, reduced motion off).
    bool moves() const { return m_moves; }
    // How many lines stand finished, and which line is arriving.
    qsizetype committed() const { return m_committed; }
    std::optional<qsizetype> arriving() const { return m_arriving; }
    bool showsTranscribingRow() const;
    // How long the reveal waits before its next step; none once the reveal is over (or with no
    // motion, when there is none).
    std::optional<int> nextStepDelay() const;
    // Takes the reveal's next step now, as its timer does when it fires; nothing once it is over.
    void step();

    TranscriptModel &model() const { return *m_model; }
    SelectableTranscriptText *text() const { return m_text; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void schedule(int delay);

    const TourSampleCall &m_call;
    std::unique_ptr<TranscriptModel> m_model;
    QList<TranscriptEntry> m_entries;
    const bool m_moves;
    qsizetype m_committed = 0;
    std::optional<qsizetype> m_arriving;
    bool m_started = false;
    DemoPane *m_pane;
    SelectableTranscriptText *m_text;
    QWidget *m_transcribing;
    QTimer *m_timer;
};

// The notes a user would keep during the call, in the notes editor, read-only.
class SampleNotesDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleNotesDemo)

public:
    explicit SampleNotesDemo(ExampleSession &example, QWidget *parent = nullptr);
    ~SampleNotesDemo() override;

    // The call's notes as bullet lines ("•", two spaces, the note), one paragraph each, in the notes'
    // stored form; none when there are no notes or the conversion fails.
    static std::optional<QByteArray> rtf(const TourSampleCall &call);

    MeetingNotesEditor *editor() const { return m_editor; }

private:
    MeetingNotesEditor *m_editor;
};

// The live summary the call would produce, in the Live Summary tab, over a summary service of the
// pane's own that shows the prepared briefing and recap and never reaches the backend.
class SampleSummaryDemo final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SampleSummaryDemo)

public:
    using ServiceMaker = std::function<std::unique_ptr<LiveSummaryService>(
        const LiveSummaryBriefing &briefing, const QList<LiveSummaryChapter> &recap)>;

    explicit SampleSummaryDemo(ExampleSession &example, QWidget *parent = nullptr);
    // Over a service of the test's making (one whose transport counts what would be sent).
    SampleSummaryDemo(ExampleSession &example, const ServiceMaker &makeService, QWidget *parent = nullptr);
    ~SampleSummaryDemo() override;

    LiveSummaryFacade &summary() const { return *m_summary; }
    LiveSummaryTab *tab() const { return m_tab; }

private:
    std::unique_ptr<LiveSummaryFacade> m_summary;
    DemoPane *m_pane;
    LiveSummaryTab *m_tab;
};

} // namespace velmora
