#pragma once

#include "Context/LiveHistoryContextService.h"

#include <QWidget>

#include <functional>

namespace velmora {

class PastCallContextToggle;

// One saved call offered as live context: its title on one line, why it is offered, and the
// toggle that attaches or detaches it. The row itself does nothing when clicked.
class LiveHistorySuggestionRow final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHistorySuggestionRow)

public:
    LiveHistorySuggestionRow(const LiveHistoryContextService::Suggestion &suggestion, bool attached,
        std::function<void()> action, QWidget *parent = nullptr);
    ~LiveHistorySuggestionRow() override;

    const LiveHistoryContextService::Suggestion &suggestion() const { return m_suggestion; }
    bool attached() const;
    PastCallContextToggle *toggle() const { return m_toggle; }

    // "Suggested past call: " + title + ". " + reason.
    static QString accessibleLabel(const LiveHistoryContextService::Suggestion &suggestion);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    LiveHistoryContextService::Suggestion m_suggestion;
    PastCallContextToggle *m_toggle;
};

} // namespace velmora
