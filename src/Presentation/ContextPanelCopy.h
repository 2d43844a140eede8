#pragma once

#include "Context/ContextSuggestionEngine.h"

#include <QString>

// The context panel's texts that depend on a value: the warning before a saved set is deleted,
// and what the file chips, suggestion rows and the save-set sheet say.
namespace velmora::ContextPanelCopy {

// The base text alone for 0; one sentence more naming the prepared meetings otherwise.
QString deleteSetWarning(int preparedMeetings);

// The save-set sheet.
QString saveSetTitle();
QString saveSetExplanation();
QString saveSetPlaceholder();
// "Save" is offered only for a name with something besides white space and line breaks.
bool canSaveSet(const QString &name);

// The file chip's remove button: "Remove " + the file's name.
QString removeFileLabel(const QString &fileName);

// The suggestion row: "square.stack.3d.up" for a saved set, "doc.text" for a document.
QString suggestionSymbol(ContextSuggestionEngine::Kind::Case kind);
QString attachSuggestionLabel(const QString &title);
QString dismissSuggestionLabel(const QString &title);
QString dismissSuggestionTooltip();

// A link worth handing to an importer: something besides white space and line breaks.
bool canAddLink(const QString &link);

} // namespace velmora::ContextPanelCopy
