#pragma once

#include "Export/MeetingContentExport.h"

#include <QDateTime>
#include <QWidget>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QMenu;
class QTimer;
class QVBoxLayout;

namespace velmora {

class BreathingDots;
class ContextFacade;
class LiveSummaryFacade;
class NoticesFacade;
class Presentation;
class StyledButton;
class ThemedLabel;

// The meeting column's summary tab: the live briefing of the call with its recap, the lens and
// language the next briefings use, the cadence and a refresh now, and copy or download of the
// briefing as Markdown. It draws the live summary facade and keeps nothing but whether the recap
// shows every chapter. The footer follows the clock every 15 seconds as well.
class LiveSummaryTab final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveSummaryTab)

public:
    explicit LiveSummaryTab(Presentation &presentation, QWidget *parent = nullptr);
    LiveSummaryTab(
        LiveSummaryFacade &summary, ContextFacade &context, NoticesFacade &notices, QWidget *parent = nullptr);
    // Of no meeting: the copy and download name no title, and a failed download tells no one (the
    // tour's example summary, which takes no input).
    explicit LiveSummaryTab(LiveSummaryFacade &summary, QWidget *parent = nullptr);
    ~LiveSummaryTab() override;

    bool recapExpanded() const { return m_recapExpanded; }
    // The briefing as the copy and download give it, dated now.
    QString summaryMarkdown() const;
    // The save panel (a non-blocking file dialog by default); tests answer it themselves.
    void setSaveLocation(MeetingContentExport::SaveLocation location) { m_saveLocation = std::move(location); }
    // The date the footer was last drawn for; tests move it on.
    void setFooterClock(std::function<QDateTime()> now);
    // Draws the footer for the clock's time now, as the 15-second tick does.
    void followFooter();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    LiveSummaryTab(LiveSummaryFacade &summary, ContextFacade *context, NoticesFacade *notices, QWidget *parent);
    QString meetingTitle() const;
    void buildHeader(QVBoxLayout *column);
    void buildFooter(QVBoxLayout *column);
    void arrangeProfileControls();
    void redraw();
    void followMenus();
    QWidget *idle(QWidget *parent) const;
    QWidget *briefing(const LiveSummaryBriefing &shown, QWidget *parent) const;
    QWidget *outcomeSection(const QString &title, const QString &icon, const QList<LiveSummaryItem> &items,
        const QString &identifier, QWidget *parent) const;
    QWidget *quietNote(const std::optional<QString> &reason, QWidget *parent) const;
    QWidget *failure(const QString &message, QWidget *parent) const;
    QWidget *recapSection(QWidget *parent);
    void showLensMenu();
    void showOutputLanguageMenu();
    void showCadenceMenu();
    void copySummary();
    void downloadSummary();

    LiveSummaryFacade &m_summary;
    ContextFacade *m_context;
    NoticesFacade *m_notices;
    bool m_recapExpanded = false;
    MeetingContentExport::SaveLocation m_saveLocation;
    std::function<QDateTime()> m_now;

    QWidget *m_header;
    QGridLayout *m_profileGrid;
    ThemedLabel *m_profileTitle;
    StyledButton *m_lens;
    StyledButton *m_language;
    int m_arrangement = -1;
    QWidget *m_body;
    QVBoxLayout *m_bodyColumn;
    BreathingDots *m_dots;
    ThemedLabel *m_status;
    ThemedLabel *m_backupModel;
    StyledButton *m_cadence;
    StyledButton *m_refresh;
    QTimer *m_tick;
};

} // namespace velmora
