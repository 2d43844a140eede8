#include "OfficeDocument.h"
#include "OfficeFile.h"
#include "OfficeFormats.h"
#include "OfficeImportError.h"
#include "ReadBudget.h"
#include "ZipArchive.h"

#include <functional>

using namespace Qt::StringLiterals;

namespace velmora::OfficeDocument {

namespace {

// `read` gives the file's bytes or throws OfficeImportError.
QString extractFile(const QString &fileName, const std::function<QByteArray(const QString &label)> &read,
    const std::function<bool()> &cancelled)
{
    const QString extension = OfficeFormats::pathExtension(fileName);
    const QString label = OfficeFormats::label(extension);
    const std::optional<OfficeImportError> guidance = OfficeFormats::guidance(extension);
    if (!guidance)
        return extractText(read(label), label, cancelled);

    if (OfficeFormats::mislabelCandidates().contains(extension)) {
        // A modern package under a legacy name is read after all; when it is not one, the user
        // gets the conversion advice, never the reason this attempt failed.
        try {
            const QByteArray bytes = read(label);
            if (ZipArchive::isZipContainer(bytes))
                return extractText(bytes, label, cancelled);
        } catch (const OfficeImportError &) { }
    }
    throw *guidance;
}

} // namespace

QString describe(const ZipReadError &error)
{
    switch (error.kind()) {
    case ZipReadError::Kind::notAZipContainer:
        return u"its container is not readable"_s;
    case ZipReadError::Kind::zip64Unsupported:
        return u"it uses the Zip64 format"_s;
    default:
        return u"its internal structure is broken"_s;
    }
}

QString extractText(const QString &path, const std::function<bool()> &cancelled)
{
    return extractFile(
        path, [&path](const QString &label) { return OfficeFile::read(path, label, fileByteLimit); }, cancelled);
}

QString extractText(int descriptor, const QString &fileName, const std::function<bool()> &cancelled)
{
    return extractFile(
        fileName, [descriptor](const QString &label) { return OfficeFile::read(descriptor, label, fileByteLimit); },
        cancelled);
}

QString extractText(const QByteArray &bytes, const QString &label, const std::function<bool()> &cancelled)
{
    if (!ZipArchive::isZipContainer(bytes))
        throw OfficeImportError::lockedOrDamaged(label,
            u"Remove the password (in Excel: File ▸ Info ▸ Protect Workbook) or save an unprotected copy, then add "
            u"that file."_s);
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(bytes);
    } catch (const ZipReadError &error) {
        throw OfficeImportError::damaged(label, describe(error));
    }
    ReadBudget budget(label, cancelled);
    if (archive->entry(u"xl/workbook.xml"_s))
        return spreadsheet(*archive, label, budget);
    if (archive->entry(u"ppt/presentation.xml"_s))
        return presentation(*archive, label, budget);
    throw OfficeImportError::damaged(label, u"no worksheet or slide content inside"_s);
}

} // namespace velmora::OfficeDocument
