#pragma once

#include "Models/FocusRanking.h"
#include "Models/MeetingBrief.h"
#include "Models/UpcomingMeeting.h"
#include "Views/ThemedWidgets.h"

#include <QHash>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QGraphicsOpacityEffect;
class QTimer;
class QVBoxLayout;
class QVariantAnimation;

namespace velmora {

class FocusFacade;
class PreparedContextOfferBanner;
class Presentation;
class SectionLabel;
class StyledButton;
class SymbolView;

// One focus item: its kind's icon and edge stripe, title and detail, the trailing cue and, under
// the pointer, the dismiss button. A click anywhere else on the row runs `onAct` (not for a
// meeting without an id).
class FocusRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusRow)

public:
    FocusRow(
        const FocusItem &item, std::function<void()> onAct, std::function<void()> onDismiss, QWidget *parent = nullptr);
    ~FocusRow() override;

    const FocusItem &item() const { return m_item; }
    // The same row with the item's new title or detail (its time moved on).
    void setItem(const FocusItem &item);
    bool isHovering() const { return m_hovering; }
    // Follows the pointer; without `animate` the cue and the dismiss button change at once.
    void setHovering(bool hovering, bool animate = true);
    StyledButton *dismissButton() const { return m_dismiss; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyHoverProgress(double progress);
    void activate();

    FocusItem m_item;
    std::function<void()> m_onAct;
    std::function<void()> m_onDismiss;
    bool m_hovering = false;
    SymbolView *m_leading = nullptr;
    ThemedLabel *m_title = nullptr;
    ThemedLabel *m_detail = nullptr;
    SymbolView *m_cue = nullptr;
    StyledButton *m_dismiss = nullptr;
    QGraphicsOpacityEffect *m_dismissOpacity = nullptr;
    QVariantAnimation *m_hoverFade = nullptr;
};

// The short brief of one meeting under its row: a dot (red when overdue), the line's text and
// where it came from.
class FocusBriefLines final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusBriefLines)

public:
    explicit FocusBriefLines(const MeetingBrief &brief, QWidget *parent = nullptr);
    ~FocusBriefLines() override;

    void setBrief(const MeetingBrief &brief);
    const QList<MeetingBrief::Line> &lines() const { return m_lines; }

private:
    QList<MeetingBrief::Line> m_lines;
    QVBoxLayout *m_column = nullptr;
};

// The meetings hidden from the focus list, folded under "N hidden"; each can be shown again,
// and all at once from two on.
class HiddenMeetingsDisclosure final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HiddenMeetingsDisclosure)

public:
    HiddenMeetingsDisclosure(
        std::function<void(const QString &)> onRestore, std::function<void()> onRestoreAll, QWidget *parent = nullptr);
    ~HiddenMeetingsDisclosure() override;

    void setMeetings(const QList<UpcomingMeeting> &meetings);
    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    QAbstractButton *foldButton() const { return m_fold; }

private:
    void rebuild();

    QList<UpcomingMeeting> m_meetings;
    std::function<void(const QString &)> m_onRestore;
    std::function<void()> m_onRestoreAll;
    bool m_expanded = false;
    QAbstractButton *m_fold = nullptr;
    QWidget *m_list = nullptr;
};

// Confirms that a calendar meeting was loaded into the call's context; Undo takes it out again,
// Keep keeps it.
class AppliedMeetingBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppliedMeetingBanner)

public:
    AppliedMeetingBanner(
        const QString &fileName, std::function<void()> onUndo, std::function<void()> onKeep, QWidget *parent = nullptr);
    ~AppliedMeetingBanner() override;

    void setFileName(const QString &fileName);
    QString shownTitle() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemedLabel *m_title = nullptr;
};

// What needs attention now on the home screen: the last error, meetings under way or starting
// soon with their briefs, the calendar-context banners and the hidden meetings. Hidden while
// there is none of these; its relative times move on every 30 s while it is on screen.
class FocusSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FocusSection)

public:
    explicit FocusSection(Presentation &presentation, QWidget *parent = nullptr);
    ~FocusSection() override;

    static constexpr int tickIntervalMs = 30'000;
    bool isTicking() const;
    QList<FocusRow *> rows() const;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void rebuildItems();
    void followParent();
    void updateTicking();

    FocusFacade &m_focus;
    Notifiers m_notifiers;
    QWidget *m_header = nullptr;
    ThemedLabel *m_count = nullptr;
    AppliedMeetingBanner *m_applied = nullptr;
    PreparedContextOfferBanner *m_offer = nullptr;
    QWidget *m_items = nullptr;
    QHash<QString, QWidget *> m_entries;
    HiddenMeetingsDisclosure *m_hidden = nullptr;
    QTimer *m_tick = nullptr;
    QWidget *m_watchedParent = nullptr;
};

} // namespace velmora
