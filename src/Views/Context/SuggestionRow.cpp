/*
 * Lays out one suggestion as a dashed chip: symbol, title above reason, then the attach and
 * dismiss buttons. A click runs the matching action given at construction and changes nothing in
 * the row itself, so removing the row is up to whoever supplied the actions.
 */
#include "Views/Context/SuggestionRow.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/ContextPanelCopy.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Calling an empty std::function throws std::bad_function_call, so a row given no action ignores
// the click instead.
void runIfSet(const std::function<void()> &action)
{
    if (action)
        action();
}

} // namespace

// The row keeps its own copy of the suggestion, so suggestion() stays valid after the caller's
// object is gone.
SuggestionRow::SuggestionRow(const ContextSuggestionEngine::Suggestion &suggestion, std::function<void()> onAccept,
    std::function<void()> onReject, QWidget *parent)
    : ContextChipFrame(0.6, Border::dashed, parent)
    , m_suggestion(suggestion)
    , m_symbol(new SymbolView(ContextPanelCopy::suggestionSymbol(suggestion.kind.value), 10, Theme::accent, this))
    , m_attach(new StyledButton(
          IconButtonStyle { .size = 18 }, ContextPanelCopy::attachSuggestionLabel(suggestion.title), QString(), this))
    , m_dismiss(new StyledButton(
          IconButtonStyle { .size = 18 }, ContextPanelCopy::dismissSuggestionLabel(suggestion.title), QString(), this))
{
    setToolTip(suggestion.reason);
    setAccessibleName(suggestion.title);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(Space::s, 6, Space::s, 6);
    row->setSpacing(Space::s);
    row->addWidget(m_symbol);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(1);
    texts->addWidget(new MiddleElidedLabel(suggestion.title, Typo::callout, Theme::ink, this));
    auto *reason = new ThemedLabel(suggestion.reason, Typo::caption, Theme::inkTertiary, this);
    reason->setElidesAtEnd(true);
    // Ignoring the width hint lets the caption become narrower than its text, so a long reason is
    // cut at its end rather than widening the row. The tooltip holds it in full.
    reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(reason);
    row->addLayout(texts, 1);
    row->addSpacing(Space::xs);

    m_attach->setSymbol(u"plus.circle.fill"_s);
    m_attach->setToolTip(u"Attach"_s);
    row->addWidget(m_attach);
    m_dismiss->setSymbol(u"xmark"_s);
    m_dismiss->setToolTip(ContextPanelCopy::dismissSuggestionTooltip());
    fadeWithHover(m_dismiss);
    row->addWidget(m_dismiss);
    // Each action is moved into its connection, so the two parameters must not be used after these
    // lines.
    connect(m_attach, &QAbstractButton::clicked, this, [action = std::move(onAccept)] { runIfSet(action); });
    connect(m_dismiss, &QAbstractButton::clicked, this, [action = std::move(onReject)] { runIfSet(action); });
}

SuggestionRow::~SuggestionRow() = default;

} // namespace velmora

#include "moc_SuggestionRow.cpp"
