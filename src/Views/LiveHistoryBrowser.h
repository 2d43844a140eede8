#pragma once

#include "Views/ThemedWidgets.h"

#include <QScrollArea>
#include <QUuid>

#include <optional>

class QVBoxLayout;

namespace velmora {

class Presentation;

// The saved calls the account may draw on, newest first; during a call each can be attached to
// it as context (or detached again). Embedded it draws no frame of its own; narrow, it stacks each
// row's action under its text.
class LiveHistoryBrowser final : public QScrollArea
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHistoryBrowser)

public:
    LiveHistoryBrowser(Presentation &presentation, std::optional<QUuid> initialSelectionID, bool embedded, bool narrow,
        QWidget *parent = nullptr);
    ~LiveHistoryBrowser() override;

    int rowCount() const;
    std::optional<QUuid> selection() const { return m_selection; }

private:
    void follow();

    Presentation &m_presentation;
    std::optional<QUuid> m_selection;
    bool m_narrow;
    QVBoxLayout *m_rows;
    ThemedLabel *m_empty;
    Notifiers m_notifiers;
};

} // namespace velmora
