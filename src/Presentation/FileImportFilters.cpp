/*
 * Builds the picker's name filters from the extensions the importer and the office-format guidance
 * report. The union of both is sorted once; each family then claims the offered extensions it
 * knows, and whatever no family claimed ends in the source code filter. An extension newly
 * reported by either source thus appears without a change here, under source code until a family
 * names it.
 */
#include "FileImportFilters.h"

#include "Context/ContextImporter.h"
#include "Context/OfficeFormats.h"

#include <QList>
#include <QSet>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora::FileImportFilters {

namespace {

struct Family
{
    QString title;
    QStringList extensions; // in the order the filter lists them
};

// The families a user looks for; whatever else the importer takes is source code.
const QList<Family> &families()
{
    static const QList<Family> table {
        { u"PDF documents"_s, { u"pdf"_s } },
        { u"Word and rich-text documents"_s, { u"docx"_s, u"doc"_s, u"odt"_s, u"rtf"_s, u"rtfd"_s, u"pages"_s } },
        { u"Spreadsheets"_s, { u"xlsx"_s, u"xlsm"_s, u"xls"_s, u"ods"_s, u"numbers"_s, u"csv"_s, u"tsv"_s } },
        { u"Presentations"_s, { u"pptx"_s, u"pptm"_s, u"ppt"_s, u"odp"_s, u"key"_s } },
        { u"Web pages"_s, { u"html"_s, u"htm"_s } },
        { u"Text and Markdown"_s, { u"txt"_s, u"md"_s, u"markdown"_s, u"rst"_s, u"log"_s } },
        { u"Data and configuration"_s,
            { u"json"_s, u"xml"_s, u"yaml"_s, u"yml"_s, u"toml"_s, u"ini"_s, u"cfg"_s, u"properties"_s } },
    };
    return table;
}

// "Web pages" with html and htm becomes "Web pages (*.html *.htm)". An empty list would leave bare
// parentheses, so the family and source code filters are only built from lists that hold
// something.
QString filter(const QString &title, const QStringList &extensions)
{
    QStringList patterns;
    patterns.reserve(extensions.size());
    for (const QString &extension : extensions)
        patterns.append(u"*."_s + extension);
    return title + u" ("_s + patterns.join(u' ') + u')';
}

} // namespace

QStringList nameFilters()
{
    // What the importer reads, and the formats it answers with advice on converting them.
    const QSet<QString> offered = ContextImporter::supportedExtensions() | OfficeFormats::guidedExtensions();
    QStringList all(offered.cbegin(), offered.cend());
    // A QSet iterates in no dependable order; sorting keeps the combined filter and the source
    // code filter, which is drawn from this list, the same on every run.
    std::sort(all.begin(), all.end());

    QStringList filters { filter(u"All supported files"_s, all) };
    // Extensions some family has claimed; the source code filter is what remains of the full list
    // after these.
    QSet<QString> placed;
    for (const Family &family : families()) {
        QStringList kept;
        for (const QString &extension : family.extensions)
            if (offered.contains(extension)) {
                kept.append(extension);
                placed.insert(extension);
            }
        if (!kept.isEmpty())
            filters.append(filter(family.title, kept));
    }
    QStringList source;
    for (const QString &extension : std::as_const(all))
        if (!placed.contains(extension))
            source.append(extension);
    if (!source.isEmpty())
        filters.append(filter(u"Source code"_s, source));
    filters.append(u"All files (*)"_s);
    return filters;
}

} // namespace velmora::FileImportFilters
