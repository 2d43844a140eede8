/*
 * Turns the pipe tables in an answer's markdown into spreadsheet proposals and words each proposal
 * for confirmation. The text is split into lines, each line is parsed into cells on its own, and a
 * header followed by a matching separator opens a table that runs until a line no longer fits.
 * Every table kept then becomes one proposal, with a cleaned-up title and its position in the
 * answer. The parsing holds no state between calls.
 */
#include "Models/Integrations/GoogleFileExport.h"

#include "Platform/Text/UnicodeText.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// Fields that belong to other kinds keep their defaults, and so does index, which stays 0 until
// proposals() sets it.
GoogleFileExportProposal GoogleFileExportProposal::createSpreadsheet(QString title, GoogleFileExportTable table)
{
    GoogleFileExportProposal proposal;
    proposal.kind = Kind::createSpreadsheet;
    proposal.title = std::move(title);
    proposal.table = std::move(table);
    return proposal;
}

GoogleFileExportProposal GoogleFileExportProposal::createDocument(QString title, QString body)
{
    GoogleFileExportProposal proposal;
    proposal.kind = Kind::createDocument;
    proposal.title = std::move(title);
    proposal.body = std::move(body);
    return proposal;
}

GoogleFileExportProposal GoogleFileExportProposal::updateSpreadsheet(
    QString fileID, QString title, GoogleFileExportTable table)
{
    GoogleFileExportProposal proposal;
    proposal.kind = Kind::updateSpreadsheet;
    proposal.fileID = std::move(fileID);
    proposal.title = std::move(title);
    proposal.table = std::move(table);
    return proposal;
}

GoogleFileExportProposal GoogleFileExportProposal::deleteFile(QString fileID, QString title, QString reason)
{
    GoogleFileExportProposal proposal;
    proposal.kind = Kind::deleteFile;
    proposal.fileID = std::move(fileID);
    proposal.title = std::move(title);
    proposal.reason = std::move(reason);
    return proposal;
}

QString GoogleFileExportProposal::summary() const
{
    // Counts body rows only; the header is held apart from them.
    const QString rows = QString::number(table.rows.size());
    switch (kind) {
    case Kind::createSpreadsheet:
        return u"Create a spreadsheet “"_s + title + u"” with "_s + rows + u" rows"_s;
    case Kind::createDocument:
        return u"Create a document “"_s + title + u"”"_s;
    case Kind::updateSpreadsheet:
        return u"Replace the contents of “"_s + title + u"” with "_s + rows + u" rows"_s;
    case Kind::deleteFile:
        return u"Delete “"_s + title + u"” — "_s + reason + u". This cannot be undone."_s;
    }
    return {};
}

namespace GoogleFileExport {

namespace {

// A cell's text: spaces and tabs trimmed, "<br>" as a line break.
QString cellText(const QString &raw)
{
    QString cell = text::trimmedSpacesAndTabs(raw);
    cell.replace(u"<br>"_s, u"\n"_s);
    return cell;
}

} // namespace

// Outer pipes are optional: "a | b" is first completed to "|a | b|" and gives "a" and "b". An
// empty cell between two pipes is kept, so "|a||b|" has three cells.
std::optional<QStringList> cells(const QString &line)
{
    QString text = text::trimmedSpacesAndTabs(line);
    if (!text.contains(u'|'))
        return std::nullopt;
    if (!text.startsWith(u'|'))
        text.prepend(u'|');
    // A final "\|" is an escaped pipe belonging to the last cell, so a real closing pipe is still
    // added after it.
    if (!text.endsWith(u'|') || text.endsWith(u"\\|"_s))
        text.append(u'|');
    if (text.size() <= 2)
        return std::nullopt;

    QStringList closed;
    QString current;
    // Starts after the opening pipe; from there each unescaped pipe closes the cell collected so
    // far.
    for (qsizetype i = 1; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size() && text.at(i + 1) == u'|') {
            current.append(u'|');
            ++i;
        } else if (c == u'|') {
            closed.append(cellText(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    // Text left over means the last cell was never closed: in "a|b\" the final backslash escapes
    // the pipe added above. A line with one cell, such as "|a|", does not count as a table line
    // either.
    if (!text::trimmedSpacesAndTabs(current).isEmpty() || closed.size() < 2)
        return std::nullopt;
    return closed;
}

bool isSeparator(const QStringList &cells, qsizetype columns)
{
    if (cells.size() != columns)
        return false;
    // Each cell needs at least one dash, so empty cells or a lone ":" do not pass. Inner spaces
    // are accepted because cells() trims only the ends.
    return std::all_of(cells.cbegin(), cells.cend(), [](const QString &cell) {
        if (cell.isEmpty() || !cell.contains(u'-'))
            return false;
        return std::all_of(cell.cbegin(), cell.cend(), [](QChar c) { return c == u'-' || c == u':' || c == u' '; });
    });
}

QList<Table> tables(const QString &markdown)
{
    const QStringList lines = markdown.split(u'\n');
    QList<Table> found;
    qsizetype i = 0;
    while (i < lines.size()) {
        const std::optional<QStringList> header = cells(lines.at(i));
        const std::optional<QStringList> separator
            = header && i + 1 < lines.size() ? cells(lines.at(i + 1)) : std::nullopt;
        // Without a separator of the same width the line is no header. Moving on by just one line
        // lets the next line be tried as a header itself.
        if (!separator || !isSeparator(*separator, header->size())) {
            ++i;
            continue;
        }
        Table table { *header, {} };
        qsizetype next = i + 2;
        for (; next < lines.size(); ++next) {
            const std::optional<QStringList> row = cells(lines.at(next));
            // A row of another width ends the table, which keeps every stored row as wide as the
            // header.
            if (!row || row->size() != header->size())
                break;
            table.rows.append(*row);
        }
        if (table.rows.size() >= 2)
            found.append(std::move(table));
        // Resumes at the line that ended the table, since it may be the header of the next one.
        // This also skips the rows of a table too short to keep.
        i = next;
    }
    return found;
}

QList<Proposal> proposals(const QString &answer, const QString &title)
{
    static const QString replaced = u"/\\:*?\"<>|"_s;
    QList<Proposal> result;
    const QList<Table> found = tables(answer);
    for (qsizetype index = 0; index < found.size(); ++index) {
        QString name = title;
        // The number goes on before the cut to 120 characters, so a long title can lose it; index
        // still tells such proposals apart.
        if (index >= 1)
            name += u" ("_s + QString::number(index + 1) + u")"_s;
        for (QChar &c : name)
            if (replaced.contains(c))
                c = u' ';
        name = text::trimmed(name);
        name.replace(u"  "_s, u" "_s);
        // The fallback is chosen after cleaning: a title of "/" becomes a space, is trimmed to
        // nothing and takes the fallback name, while a second table under it is named "(2)".
        name = name.isEmpty() ? u"Brindove export"_s : text::prefixCharacters(name, 120);
        Proposal proposal = Proposal::createSpreadsheet(name, found.at(index));
        proposal.index = index;
        result.append(std::move(proposal));
    }
    return result;
}

} // namespace GoogleFileExport

} // namespace velmora
