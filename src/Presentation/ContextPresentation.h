#pragma once

#include "Models/ImportedContextFile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// What the context screen shows of the call's context and its glossary editor.
namespace velmora::ContextPresentation {

// The first `lines` non-empty lines of `text`, each trimmed of spaces and tabs. Every line-break
// character ends a line on its own. Reads only as far as it needs: a large file costs what its
// first lines cost.
QStringList preview(const QString &text, int lines);

// The file-name extensions that context import and folder scans read, sorted; collapsed, the first
// twelve.
inline constexpr int collapsedExtensionCount = 12;
QStringList visibleExtensionTags(bool expanded);
// "Show fewer" expanded, else "+N more" for the extensions beyond the first twelve.
QString extensionToggleLabel(bool expanded);

// "1 file", "3 files · 2 left out"; "Unavailable" for a saved folder that could not be reached.
QString folderSummary(qsizetype files, qsizetype skipped, bool unavailable = false);
// The text's length in thousands of characters, at least 1: "12k chars".
QString sizeLabel(const QString &text);

// Where a file came from, above its preview, and the symbol of its row.
QString originLabel(std::optional<ImportedContextOrigin> origin);
QString originSymbol(std::optional<ImportedContextOrigin> origin);

// The row previewed: the picked file while it is still attached, else the first; -1 with no files.
qsizetype selectedFileIndex(const QList<QUuid> &fileIDs, const std::optional<QUuid> &picked);

// The caption of an empty "Attached whole" section, by whether a call is recording or paused.
QString noFilesCaption(bool sessionLive);
// Whether the notes have anything but white space and line breaks.
bool showsNotes(const QString &notes);

// The title and sentence of what leaves the computer; audio leaves it on a cloud route.
QString whatLeavesTitle();
QString whatLeavesCaption(bool transcriptionOnDevice);

// Whether the glossary field holds anything to add.
bool canAddTerm(const QString &input);

// Adding the field's text to the stored glossary. The text splits at commas, semicolons and line
// feeds into terms, appended one per line to `stored` as it is (never rewritten, so terms the term
// list skips stay stored). A term longer than 80 characters, one already listed in any letter
// case, or one past the 200 the list keeps refuses the whole input, with the reason.
struct GlossaryTermAddition
{
    // The glossary to store; none when nothing is added.
    std::optional<QString> glossary;
    // Why nothing was added; empty when the terms were added or the field was blank.
    QString refusal;

    bool operator==(const GlossaryTermAddition &) const = default;
};
GlossaryTermAddition addingTerms(const QString &input, const QString &stored);

} // namespace velmora::ContextPresentation
