#pragma once

#include "Views/ThemedWidgets.h"

#include <QScrollArea>

class QAbstractButton;

namespace velmora {

class HeadsUpBlock;
class Presentation;

// The copilot's heads-ups tab: the heads-up block (the watch's state, the unread count, a manual
// scan and the signals list) in one scrolling column, or a short empty state while there is
// nothing to show.
class HeadsUpsPane final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HeadsUpsPane)

public:
    explicit HeadsUpsPane(Presentation &presentation, QWidget *parent = nullptr);
    ~HeadsUpsPane() override;

    HeadsUpBlock *block() const { return m_block; }
    // Shown while there are unseen cards; marks them seen.
    QAbstractButton *unreadButton() const;
    QWidget *emptyState() const { return m_empty; }
    ThemedLabel *emptyTitle() const { return m_emptyTitle; }
    int cardCount() const;

private:
    void follow();

    Presentation &m_presentation;
    HeadsUpBlock *m_block;
    QWidget *m_empty;
    ThemedLabel *m_emptyTitle;
    Notifiers m_notifiers;
};

} // namespace velmora
