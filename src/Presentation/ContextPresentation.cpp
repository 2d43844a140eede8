/*
 * Turns context files, folders, notes and glossary input into the strings, row index and yes-or-no
 * answers that a screen needs. The functions work on their arguments and store nothing; the one
 * thing kept between calls is the sorted extension list, which both the tags and their toggle
 * label read. Glossary input takes the longest path: it is split into pieces, each piece is
 * checked against a growing copy of the glossary, and the caller gets back either the whole new
 * text or a refusal.
 */
#include "Presentation/ContextPresentation.h"

#include "Context/ContextImporter.h"
#include "Models/Glossary.h"
#include "Models/GlossaryAddition.h"
#include "Platform/PlatformWording.h"
#include "Platform/Text/UnicodeText.h"

#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::ContextPresentation {

namespace context_presentation {

const QStringList &sortedExtensions()
{
    // Built on the first call and kept for the rest of the run, so the returned reference stays
    // valid and the collapsed tags are a prefix of the expanded ones.
    static const QStringList sorted = [] {
        QStringList extensions = ContextImporter::supportedExtensions().values();
        std::sort(extensions.begin(), extensions.end());
        return extensions;
    }();
    return sorted;
}

// The glossary field's pieces as the term list splits them, trimmed, without empty ones.
QStringList glossaryPieces(const QString &input)
{
    QStringList pieces;
    qsizetype start = 0;
    // The loop runs one step past the last character so that the end of the input closes the final
    // piece like a separator. "a, b;;c" gives "a", "b" and "c"; the empty piece between the two
    // semicolons is dropped.
    for (qsizetype i = 0; i <= input.size(); ++i) {
        if (i < input.size() && input.at(i) != u'\n' && input.at(i) != u',' && input.at(i) != u';')
            continue;
        const QString piece = text::trimmed(input.mid(start, i - start));
        start = i + 1;
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    return pieces;
}

} // namespace context_presentation

using namespace context_presentation;

QStringList preview(const QString &text, int lines)
{
    QStringList shown;
    qsizetype start = 0;
    // Stops as soon as enough lines are found, and returns nothing when lines is 0 or less. The
    // index may equal the size, so a last line without a line break still counts.
    for (qsizetype i = 0; i <= text.size() && shown.size() < lines; ++i) {
        if (i < text.size() && !text::isLineBreak(text.at(i).unicode()))
            continue;
        const QString piece = text::trimmedSpacesAndTabs(QStringView(text).mid(start, i - start).toString());
        start = i + 1;
        // Blank lines are skipped without using up the quota, so two line breaks in a row cost no
        // preview line.
        if (!piece.isEmpty())
            shown.append(piece);
    }
    return shown;
}

QStringList visibleExtensionTags(bool expanded)
{
    const QStringList &all = sortedExtensions();
    // mid() returns what there is when the list is shorter than the limit.
    return expanded ? all : all.mid(0, collapsedExtensionCount);
}

QString extensionToggleLabel(bool expanded)
{
    if (expanded)
        return u"Show fewer"_s;
    // With 15 extensions this gives "+3 more"; the lower bound keeps a list shorter than the limit
    // from showing a negative number.
    const qsizetype beyond = std::max<qsizetype>(sortedExtensions().size() - collapsedExtensionCount, 0);
    return u"+"_s + QString::number(beyond) + u" more"_s;
}

QString folderSummary(qsizetype files, qsizetype skipped, bool unavailable)
{
    // Comes before the counts, because an unreachable folder is listed with no files and would
    // otherwise read "0 files".
    if (unavailable)
        return u"Unavailable"_s;
    QString summary = QString::number(files) + (files == 1 ? u" file"_s : u" files"_s);
    if (skipped != 0)
        summary += u" \u00B7 "_s + QString::number(skipped) + u" left out"_s;
    return summary;
}

QString sizeLabel(const QString &text)
{
    // Fewer than 2,000 UTF-16 units are fewer than 2,000 characters: no need to count them.
    const qsizetype thousands = text.size() < 2000 ? 1 : std::max<qsizetype>(text::characterCount(text) / 1000, 1);
    // The division rounds down: 12,999 characters read "12k chars", and an empty text still reads
    // "1k chars".
    return QString::number(thousands) + u"k chars"_s;
}

QString originLabel(std::optional<ImportedContextOrigin> origin)
{
    // A file without a recorded origin is labelled as local. The local case breaks out to the
    // return after the switch, so the function has a result on every path.
    switch (origin.value_or(ImportedContextOrigin::local).value) {
    case ImportedContextOrigin::local:
        break;
    case ImportedContextOrigin::googleWorkspace:
        return u"Google Workspace \u00B7 read with your grant"_s;
    case ImportedContextOrigin::microsoft365:
        return u"Microsoft 365 \u00B7 read with your grant"_s;
    case ImportedContextOrigin::connectedAccount:
        return u"Connected account"_s;
    case ImportedContextOrigin::mcp:
        return u"Connected app \u00B7 read through its own tools"_s;
    }
    return u"Local file \u00B7 read once at attach"_s;
}

QString originSymbol(std::optional<ImportedContextOrigin> origin)
{
    if (!origin)
        return u"doc.text"_s;
    if (*origin == ImportedContextOrigin::googleWorkspace)
        return u"tablecells"_s;
    if (*origin == ImportedContextOrigin::mcp)
        return u"cube"_s;
    // Microsoft 365 files and connected accounts share the document symbol with local files; only
    // their labels differ.
    return u"doc.text"_s;
}

qsizetype selectedFileIndex(const QList<QUuid> &fileIDs, const std::optional<QUuid> &picked)
{
    if (fileIDs.isEmpty())
        return -1;
    // indexOf gives -1 for a picked file that has since been removed, which then falls back to the
    // first row just as no pick does.
    const qsizetype index = picked ? fileIDs.indexOf(*picked) : -1;
    return index >= 0 ? index : 0;
}

QString noFilesCaption(bool sessionLive)
{
    return sessionLive ? u"Nothing attached — the model knows only the call."_s
                       : u"Nothing attached. Files added here are sent whole with every ask."_s;
}

bool showsNotes(const QString &notes)
{
    return !text::isBlank(notes);
}

QString whatLeavesTitle()
{
    return u"What leaves "_s + PlatformWording::thisComputer();
}

QString whatLeavesCaption(bool transcriptionOnDevice)
{
    const QString context = u"Attached text and notes go to the model you choose, scrubbed by the redactor first. "_s;
    if (transcriptionOnDevice)
        return context + u"Transcription itself runs on "_s + PlatformWording::thisComputer()
            + u" and audio never leaves it."_s;
    return context + u"Transcription runs on the cloud route you chose, so audio from the call is sent there."_s;
}

bool canAddTerm(const QString &input)
{
    // Separators count as content here, so "," passes this test and is turned down later by
    // addingTerms().
    return !text::trimmedSpacesAndTabs(input).isEmpty();
}

GlossaryTermAddition addingTerms(const QString &input, const QString &stored)
{
    // A blank field is no error: the result has neither a glossary nor a refusal. Input made only
    // of separators gets past this point and is refused below with a message.
    if (!canAddTerm(input))
        return {};
    const QStringList pieces = glossaryPieces(input);
    if (pieces.isEmpty())
        return { std::nullopt, Glossary::additionRefusalMessage(Glossary::AdditionRefusal::blank, input) };
    // Keys are lowercased so that terms differing only in letter case match. Each accepted piece
    // joins the set too, so "Foo, foo" is refused at its second piece.
    QSet<QString> listed;
    for (const QString &term : Glossary::terms(stored))
        listed.insert(text::lowercased(term));
    QString glossary = stored;
    // All changes go to the local copy, and any refusal returns without it, so input is added
    // whole or not at all. Each piece is checked against the copy that already holds the earlier
    // ones, which lets a limit on the number of terms count them.
    for (const QString &piece : pieces) {
        if (const std::optional<Glossary::AdditionRefusal> refusal = Glossary::additionRefusal(piece, glossary))
            return { std::nullopt, Glossary::additionRefusalMessage(*refusal, piece) };
        const QString key = text::lowercased(piece);
        if (listed.contains(key))
            return { std::nullopt, u"\u201C"_s + piece + u"\u201D is already in the glossary."_s };
        listed.insert(key);
        glossary = Glossary::appendingTerm(glossary, piece);
    }
    return { glossary, QString() };
}

} // namespace velmora::ContextPresentation
