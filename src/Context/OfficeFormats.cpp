/*
 * Maps a file extension to the format name the user reads and, for formats that must be converted
 * first, to the advice on how to do it. label() and guidance() look up the same table by
 * lower-cased key, while the extension sets are kept apart from it, so a new format may need an
 * entry in both. Tables and sets are built on first use and live until the program ends, so
 * references to them stay valid.
 */
#include "OfficeFormats.h"

#include "OfficeImportError.h"
#include "Platform/Text/UnicodeText.h"

using namespace Qt::StringLiterals;

namespace velmora::OfficeFormats {

namespace {

// An empty advice means guidance() returns no error, as for ods, which has a name here but is in
// none of the sets below.
struct Format
{
    QString label;
    QString advice;
};

const QHash<QString, Format> &formats()
{
    static const QHash<QString, Format> table {
        { u"xlsx"_s, { u"Excel workbook"_s, {} } },
        { u"xlsm"_s, { u"Excel workbook"_s, {} } },
        { u"xls"_s,
            { u"Excel 97–2003 workbook (.xls)"_s,
                u"In Excel choose File ▸ Save As ▸ Excel Workbook (.xlsx), or File ▸ Save As ▸ CSV for a single "
                u"sheet, then add that file."_s } },
        { u"pptx"_s, { u"PowerPoint deck"_s, {} } },
        { u"pptm"_s, { u"PowerPoint deck"_s, {} } },
        { u"ppt"_s,
            { u"PowerPoint 97–2003 deck (.ppt)"_s,
                u"In PowerPoint choose File ▸ Save As ▸ PowerPoint Presentation (.pptx), or export it as PDF, then "
                u"add that file."_s } },
        { u"ods"_s, { u"OpenDocument spreadsheet"_s, {} } },
        { u"odp"_s, { u"OpenDocument presentation"_s, {} } },
        { u"odt"_s, { u"OpenDocument text document"_s, {} } },
        { u"numbers"_s,
            { u"Numbers spreadsheet"_s,
                u"In Numbers choose File ▸ Export To ▸ Excel (or CSV), then add that file."_s } },
        { u"pages"_s,
            { u"Pages document"_s, u"In Pages choose File ▸ Export To ▸ Word (or PDF), then add that file."_s } },
        { u"key"_s,
            { u"Keynote presentation"_s,
                u"In Keynote choose File ▸ Export To ▸ PDF (or PowerPoint), then add that file."_s } },
    };
    return table;
}

} // namespace

const QSet<QString> &readableExtensions()
{
    static const QSet<QString> set { u"xlsx"_s, u"xlsm"_s, u"pptx"_s, u"pptm"_s };
    return set;
}

const QSet<QString> &guidedExtensions()
{
    static const QSet<QString> set { u"xls"_s, u"ppt"_s, u"numbers"_s, u"pages"_s, u"key"_s };
    return set;
}

const QSet<QString> &mislabelCandidates()
{
    static const QSet<QString> set { u"xls"_s, u"ppt"_s };
    return set;
}

QString pathExtension(const QString &path)
{
    // Without a slash lastIndexOf gives -1, so the slice starts at 0 and takes the whole path.
    const QStringView name = QStringView(path).sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // Covers both -1 (no dot) and 0 (a leading dot only). "a.tar.gz" goes on and gives "gz".
    if (dot <= 0)
        return {};
    return text::lowercased(name.sliced(dot + 1).toString());
}

QString label(const QString &extension)
{
    const QString key = text::lowercased(extension);
    const auto format = formats().constFind(key);
    if (format != formats().cend())
        return format->label;
    return text::uppercased(key) + u" file"_s;
}

std::optional<OfficeImportError> guidance(const QString &extension)
{
    const auto format = formats().constFind(text::lowercased(extension));
    // A format the table doesn't know and one it knows without advice end the same way.
    if (format == formats().cend() || format->advice.isEmpty())
        return std::nullopt;
    return OfficeImportError::needsConversion(format->label, format->advice);
}

} // namespace velmora::OfficeFormats
