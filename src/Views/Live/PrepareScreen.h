#pragma once

#include "Models/UpcomingMeeting.h"
#include "Views/ThemedWidgets.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QBoxLayout;
class QVBoxLayout;

namespace velmora {

class HomeFacade;
class NavigationFacade;
class PrepareCalendarView;
class Presentation;
class RecapSection;
class ScreenHeader;

// The home screen between calls: today's calls with the next one as a hero card, the focus
// section, the context the next call will use, the commitment carried forward and the saved calls.
// Its times are taken against the moment it was last shown, not a running clock.
class PrepareScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrepareScreen)

public:
    // Narrower than this, the side column goes under the main one.
    static constexpr int stackBelowWidth = 760;
    static constexpr int sideColumnWidth = 340;

    explicit PrepareScreen(Presentation &presentation, QWidget *parent = nullptr);
    ~PrepareScreen() override;

    QDateTime now() const { return m_now; }
    bool isNarrow() const { return m_narrow; }
    ScreenHeader *header() const { return m_header; }
    QWidget *mainColumn() const { return m_main; }
    QWidget *sideColumn() const { return m_side; }
    // The hero card and its meeting's time, title and attendees; hidden with no hero.
    QWidget *heroCard() const { return m_hero; }
    QString heroMeetingID() const { return m_heroMeetingID; }
    RecapSection *emptyState() const { return m_empty; }
    RecapSection *laterTodaySection() const { return m_later; }
    RecapSection *contextSection() const { return m_context; }
    RecapSection *carriedForwardSection() const { return m_carried; }
    QAbstractButton *practiceButton() const { return m_practice; }
    // The calendar preparation sheet while it is open.
    PrepareCalendarView *prepareSheet() const;

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *makeMainColumn();
    QWidget *makeSideColumn();
    QWidget *makeHeroCard();
    void scheduleRefresh();
    void refresh();
    void showHero(const std::optional<UpcomingMeeting> &hero);
    void showLaterToday(const std::optional<UpcomingMeeting> &hero);
    void showContext();
    void showCarriedForward();
    void placeColumns();
    void openPrepareSheet();

    Presentation &m_presentation;
    HomeFacade &m_home;
    NavigationFacade &m_navigation;
    QDateTime m_now;
    bool m_narrow = false;
    bool m_refreshQueued = false;
    ScreenHeader *m_header = nullptr;
    QBoxLayout *m_columns = nullptr;
    QWidget *m_main = nullptr;
    QWidget *m_side = nullptr;
    QWidget *m_hero = nullptr;
    QString m_heroMeetingID;
    ThemedLabel *m_heroTime = nullptr;
    ThemedLabel *m_heroTitle = nullptr;
    ThemedLabel *m_heroAttendees = nullptr;
    RecapSection *m_empty = nullptr;
    RecapSection *m_later = nullptr;
    QAbstractButton *m_practice = nullptr;
    RecapSection *m_context = nullptr;
    RecapSection *m_carried = nullptr;
    ThemedLabel *m_carriedWhat = nullptr;
    ThemedLabel *m_carriedCaption = nullptr;
    QPointer<PrepareCalendarView> m_sheet;
    Notifiers m_notifiers;
};

} // namespace velmora
