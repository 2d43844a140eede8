#pragma once

#include "Context/ContextSuggestionEngine.h"
#include "Views/Context/ContextChipFrame.h"

#include <functional>

namespace velmora {

class StyledButton;
class SymbolView;
class ThemedLabel;

// One context suggestion for the call: what it is and why, a button that attaches it and one that
// dismisses it for good. The panel hands it the actions; it confirms nothing itself.
class SuggestionRow final : public ContextChipFrame
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SuggestionRow)

public:
    SuggestionRow(const ContextSuggestionEngine::Suggestion &suggestion, std::function<void()> onAccept,
        std::function<void()> onReject, QWidget *parent = nullptr);
    ~SuggestionRow() override;

    const ContextSuggestionEngine::Suggestion &suggestion() const { return m_suggestion; }
    SymbolView *symbolView() const { return m_symbol; }
    StyledButton *attachButton() const { return m_attach; }
    StyledButton *dismissButton() const { return m_dismiss; }

private:
    ContextSuggestionEngine::Suggestion m_suggestion;
    SymbolView *m_symbol;
    StyledButton *m_attach;
    StyledButton *m_dismiss;
};

} // namespace velmora
