/*
 * Checks the name filters of the import dialog against the extensions the importer and the office
 * formats declare. The list is read as three parts: the first filter with everything, the families
 * in the middle, and "All files" at the end. Adding an extension to the importer without placing
 * it in a family makes the comparison of the sets fail.
 */
#include "Presentation/FileImportFilters.h"
#include "Context/ContextImporter.h"
#include "Context/OfficeFormats.h"
#include "support/FileDialogs.h"

#include <QSet>

#include <algorithm>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;

namespace {

// A set, because the order of the patterns within a filter does not matter here.
QSet<QString> patternSet(const QString &filter)
{
    const QStringList patterns = test::patternsOf(filter);
    return QSet<QString>(patterns.cbegin(), patterns.cend());
}

// First every kind the importer reads or explains, then its families without overlap, then all.
TEST(FileImportFilters, theFirstFilterTakesEveryOfferedKindAndTheFamiliesSplitItUpBeforeAllFiles)
{
    const QStringList filters = FileImportFilters::nameFilters();
    // At least two families between the first and the last filter. The later mid() and the
    // iterator ranges rely on this size.
    ASSERT_GE(filters.size(), 4);
    EXPECT_TRUE(filters.first().startsWith(u"All supported files ("_s)) << filters.first().toStdString();
    EXPECT_EQ(filters.last(), u"All files (*)"_s);

    QSet<QString> offered;
    for (const QString &extension : ContextImporter::supportedExtensions() | OfficeFormats::guidedExtensions())
        offered.insert(u"*."_s + extension);
    EXPECT_EQ(patternSet(filters.first()), offered);

    QSet<QString> families;
    QStringList titles;
    for (const QString &filter : filters.mid(1, filters.size() - 2)) {
        const QSet<QString> patterns = patternSet(filter);
        EXPECT_FALSE(patterns.isEmpty()) << filter.toStdString();
        // Checked before the patterns are united, since afterwards each filter would overlap with
        // itself.
        EXPECT_FALSE(families.intersects(patterns)) << "a kind in two families: " << filter.toStdString();
        families.unite(patterns);
        titles.append(filter.section(u" ("_s, 0, 0));
    }
    // Equality catches both an offered kind without a family and a family with a kind that is not
    // offered.
    EXPECT_EQ(families, offered);
    EXPECT_EQ(titles.first(), u"PDF documents"_s);

    // Where a user looks for the common kinds.
    const struct
    {
        QString pattern;
        QString family;
    } placed[] = {
        { u"*.pdf"_s, u"PDF documents"_s },
        { u"*.docx"_s, u"Word and rich-text documents"_s },
        { u"*.pages"_s, u"Word and rich-text documents"_s },
        { u"*.xlsx"_s, u"Spreadsheets"_s },
        { u"*.csv"_s, u"Spreadsheets"_s },
        { u"*.pptx"_s, u"Presentations"_s },
        { u"*.key"_s, u"Presentations"_s },
        { u"*.html"_s, u"Web pages"_s },
        { u"*.md"_s, u"Text and Markdown"_s },
        { u"*.json"_s, u"Data and configuration"_s },
        { u"*.cpp"_s, u"Source code"_s },
        { u"*.py"_s, u"Source code"_s },
    };
    for (const auto &row : placed) {
        // The first filter is skipped because it holds every offered pattern and would match each
        // row. The last one is left out too, so its position doubles as the "not found" result.
        const auto holder = std::find_if(filters.cbegin() + 1, filters.cend() - 1,
            [&](const QString &filter) { return patternSet(filter).contains(row.pattern); });
        ASSERT_NE(holder, filters.cend() - 1) << row.pattern.toStdString();
        EXPECT_EQ(holder->section(u" ("_s, 0, 0), row.family) << row.pattern.toStdString();
    }
}

} // namespace

} // namespace VELMORA_UNITY_ID
