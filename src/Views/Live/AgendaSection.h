#pragma once

#include "Presentation/AgendaChecklist.h"
#include "Views/ThemedWidgets.h"

#include <QAbstractButton>
#include <QHash>
#include <QWidget>

class QGraphicsOpacityEffect;
class QVBoxLayout;

namespace velmora {

class AgendaFacade;
class SectionLabel;

// One topic of the checklist: its marker, its text wrapped in full, and the whole row as the
// button that ticks it off or back on.
class AgendaRow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaRow)

public:
    explicit AgendaRow(QWidget *parent = nullptr);
    ~AgendaRow() override;

    void setRow(const AgendaChecklist::Row &row);
    const AgendaChecklist::Row &row() const { return m_row; }
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void followHover();

    AgendaChecklist::Row m_row;
    ThemedLabel *m_text;
    QGraphicsOpacityEffect *m_dim;
    bool m_hovering = false;
};

// The call's agenda on the notes tab, above the notes: the "Agenda" caption with the covered
// count, then a row per topic in agenda order. Takes no space while the agenda is empty.
class AgendaSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaSection)

public:
    explicit AgendaSection(AgendaFacade &agenda, QWidget *parent = nullptr);
    ~AgendaSection() override;

    // The rows as shown, in order.
    QList<AgendaRow *> rows() const;

private:
    void follow();

    AgendaFacade &m_agenda;
    ThemedLabel *m_count;
    QVBoxLayout *m_rows;
    // Rows by topic id, so a toggle keeps each row (and its hover) in place.
    QHash<int, AgendaRow *> m_rowsByID;
    bool m_hiddenWhileEmpty = false;
    Notifiers m_notifiers;
};

} // namespace velmora
