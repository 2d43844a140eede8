#pragma once

#include "Models/Persistence/SavedSession.h"
#include "Presentation/PastCallBrowserRules.h"
#include "Views/ThemedWidgets.h"

#include <QSet>
#include <QUuid>
#include <QWidget>

#include <optional>

class QListView;
class QStackedWidget;
class QVBoxLayout;

namespace velmora {

class PastCallListModel;
class PastCallTranscriptLines;
class PastCallsFacade;
class Presentation;

// The saved calls the current owner may see, and one of them read in full: title, start, goal,
// summary, outcome and transcript. During a live call the shown call can be attached to it as
// context, whole or as picked transcript lines. As a sheet it has its own header with "Done";
// embedded (the copilot pane's past-calls tab) it has none. Narrow, it shows either the list or
// one call's detail with a way back. The call shown is read whole only when it is selected.
class LiveHistoryBrowser final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHistoryBrowser)

public:
    LiveHistoryBrowser(Presentation &presentation, std::optional<QUuid> initialSelectionID, bool embedded, bool narrow,
        QWidget *parent = nullptr);
    ~LiveHistoryBrowser() override;

    // Listed calls.
    int rowCount() const;
    std::optional<QUuid> selectedSessionID() const { return m_selectedID; }
    // The call the detail shows (the first listed one when the selection is not listed).
    std::optional<QUuid> shownSessionID() const;
    // The shown call once it was read whole.
    const std::optional<SavedSession> &openedCall() const { return m_opened; }
    PastCallTranscriptMode transcriptMode() const { return m_mode; }
    const QSet<QUuid> &pickedLines() const { return m_picked; }
    bool showingDetail() const { return m_showingDetail; }
    QListView *sessionList() const { return m_list; }
    PastCallTranscriptLines *transcript() const { return m_transcript; }

    // Shows the listed call, as a press on its row does.
    void select(const QUuid &sessionID);

    QSize sizeHint() const override;

Q_SIGNALS:
    // "Done" was pressed; a dialog the browser sits in closes as well.
    void doneRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeHeader();
    QWidget *makeEmptyState();
    void followCalls();
    void normalizeSelection();
    void showLayout();
    void openShownCall();
    void toReading();
    void seedPickedLines();
    void setPicked(const QSet<QUuid> &picked);
    void rebuildDetail();
    QWidget *excerptBar(const SavedSession &call);
    void attachPicked();

    Presentation &m_presentation;
    PastCallsFacade &m_calls;
    const bool m_embedded;
    const bool m_narrow;
    bool m_showingDetail;
    bool m_appeared = false;
    std::optional<QUuid> m_selectedID;
    QSet<QUuid> m_picked;
    PastCallTranscriptMode m_mode = PastCallTranscriptMode::reading;
    bool m_wasLive = false;
    QList<QUuid> m_listedIDs;

    // The shown call: being read (its id and the read's number), then held whole.
    std::optional<QUuid> m_openingID;
    quint64 m_openGeneration = 0;
    std::optional<SavedSession> m_opened;
    // The call whose lines the transcript list holds.
    std::optional<QUuid> m_linesOf;

    QStackedWidget *m_pages;
    QWidget *m_emptyPage;
    QWidget *m_listPage;
    QWidget *m_detailPage;
    QWidget *m_columns;
    QWidget *m_listColumn;
    QWidget *m_backBar;
    QListView *m_list;
    PastCallListModel *m_listModel;
    PastCallTranscriptLines *m_transcript;
    Notifiers m_notifiers;
};

} // namespace velmora
