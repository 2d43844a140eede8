#pragma once

#include <QString>

#include <optional>

namespace velmora {

// Counts an answer's checklist or numbered lines for the caption of its task actions. Its line
// grammar is its own (any of "-", "*", "+" bullets, "x" in either case, "1)" numbers).
namespace AnswerChecklist {

bool isCheckboxItem(const QString &line);
// One or two numerals, "." or ")", a space, then text.
bool isOrderedItem(const QString &line);
// Two or more checkbox lines win; else two or more numbered lines; else 0.
int itemCount(const QString &answer);
// "Turn these N into tasks" when a task action is shown and the answer lists two or more items.
std::optional<QString> actionGroupTitle(const QString &answer, bool hasTaskAction);

} // namespace AnswerChecklist

} // namespace velmora
