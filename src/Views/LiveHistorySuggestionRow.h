#pragma once

#include "Presentation/PromptDockRules.h"

#include <QAbstractButton>

#include <functional>

namespace velmora {

class SymbolView;
class ThemedLabel;

// One saved call offered as live context: its title and why it is offered, marked when it is
// attached; using it runs `action`.
class LiveHistorySuggestionRow final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LiveHistorySuggestionRow)

public:
    LiveHistorySuggestionRow(
        const PastCallSuggestion &suggestion, bool attached, std::function<void()> action, QWidget *parent = nullptr);
    ~LiveHistorySuggestionRow() override;

    const PastCallSuggestion &suggestion() const { return m_suggestion; }
    bool attached() const { return m_attached; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PastCallSuggestion m_suggestion;
    bool m_attached;
};

} // namespace velmora
