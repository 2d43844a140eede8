/*
 * Shows one suggested past call: title, reason and attach toggle stacked over a rounded
 * background. The row keeps its own copy of the suggestion, while the attached state is held by
 * the toggle alone, so attached() asks it each time. The caller's action is handed on to the
 * toggle at construction, and the row itself never runs it.
 */
#include "Views/LiveHistorySuggestionRow.h"

#include "DesignSystem/Metrics.h"
#include "Views/PastCallContextToggle.h"
#include "Views/ThemedWidgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

LiveHistorySuggestionRow::LiveHistorySuggestionRow(const LiveHistoryContextService::Suggestion &suggestion,
    bool attached, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_suggestion(suggestion)
    , m_toggle(new PastCallContextToggle(suggestion.title, attached, std::move(action), this))
{
    setObjectName(u"liveHistory.suggestion"_s);
    // A container: its children stay reachable, so the toggle can still be pressed.
    setAccessibleName(accessibleLabel(suggestion));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(Space::s, Space::s, Space::s, Space::s);
    column->setSpacing(Space::xs);
    auto *title = new ThemedLabel(suggestion.title, Typo::callout, Theme::ink, this);
    title->setElidesAtEnd(true);
    // A long title is cut rather than widening the row.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *reason = new ThemedLabel(suggestion.reason, Typo::caption, Theme::inkTertiary, this);
    // The reason wraps, so a long one makes the row taller, while the title above keeps to one
    // line.
    reason->setWordWrap(true);
    column->addWidget(title);
    column->addWidget(reason);
    column->addWidget(m_toggle);
}

LiveHistorySuggestionRow::~LiveHistorySuggestionRow() = default;

bool LiveHistorySuggestionRow::attached() const
{
    return m_toggle->attached();
}

QString LiveHistorySuggestionRow::accessibleLabel(const LiveHistoryContextService::Suggestion &suggestion)
{
    return u"Suggested past call: "_s + suggestion.title + u". "_s + suggestion.reason;
}

void LiveHistorySuggestionRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), Radius::s, Radius::s);
    // The color is resolved anew on each paint rather than stored, so the row holds no color that
    // could go stale.
    painter.fillPath(path, Theme::surface.resolve(this));
}

} // namespace velmora

#include "moc_LiveHistorySuggestionRow.cpp"
