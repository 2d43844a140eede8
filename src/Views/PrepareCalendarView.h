#pragma once

#include "Models/UpcomingMeeting.h"
#include "Presentation/GoogleActionLease.h"
#include "Views/ThemedWidgets.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace velmora {

class ContextFacade;
class Presentation;
class PrepFacade;
class StyledButton;

// The sheet that saves the call's current context for an upcoming calendar meeting or a meeting
// named by hand, optionally applied by itself when that call starts.
class PrepareCalendarView final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrepareCalendarView)

public:
    static constexpr int sheetWidth = 420;

    explicit PrepareCalendarView(Presentation &presentation, QWidget *parent = nullptr);
    ~PrepareCalendarView() override;

    // The meeting a save would be for now.
    std::optional<UpcomingMeeting> saveTarget() const;
    const QString &manualID() const { return m_manualID; }
    // The Google lease its first read of the calendars runs under; none by default.
    void setInitialLease(const GoogleActionLease &lease) { m_initialLease = lease; }

Q_SIGNALS:
    // "Connect Calendar": whoever owns the settings window opens it (the main window passes it on).
    void settingsRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow();
    void rebuildRows();
    void save();

    ContextFacade &m_context;
    PrepFacade &m_prep;
    const QDateTime m_createdAt;
    const QString m_manualID;
    bool m_loadedOnce = false;
    GoogleActionLease m_initialLease;
    QList<UpcomingMeeting> m_rowsFor;
    // The picked event as the store last announced it, or as a press or an edit just changed it
    // (the store's announcement follows a turn later).
    std::optional<UpcomingMeeting> m_selected;

    QWidget *m_connectRow;
    QProgressBar *m_loading;
    ThemedLabel *m_empty;
    QScrollArea *m_list;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    ThemedLabel *m_nameCaption;
    QLineEdit *m_name;
    QDateTimeEdit *m_start;
    QCheckBox *m_autoApply;
    ThemedLabel *m_failure;
    StyledButton *m_moreWeeks;
    StyledButton *m_save;
    Notifiers m_notifiers;
};

} // namespace velmora
