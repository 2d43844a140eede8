#pragma once

#include "Views/ThemedWidgets.h"

#include <QScrollArea>

class QAbstractButton;
class QVBoxLayout;

namespace velmora {

class Presentation;

// The copilot's heads-ups tab: the call's blind-spot cards, newest last, with how many the user
// has not seen; a short empty state while there are none.
class HeadsUpsPane final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadsUpsPane)

public:
    explicit HeadsUpsPane(Presentation &presentation, QWidget *parent = nullptr);
    ~HeadsUpsPane() override;

    // Shown while there are unseen cards; marks them seen.
    QAbstractButton *unreadButton() const { return m_unread; }
    QWidget *emptyState() const { return m_empty; }
    int cardCount() const;

private:
    void follow();

    Presentation &m_presentation;
    QAbstractButton *m_unread;
    QWidget *m_cards;
    QVBoxLayout *m_cardList;
    QWidget *m_empty;
    ThemedLabel *m_emptyTitle;
    Notifiers m_notifiers;
};

} // namespace velmora
