/*
 * Decides how an Office file is read and sends it to the spreadsheet or the presentation reader.
 * The extractText() overloads for files judge the name first: formats with conversion advice are
 * refused, except that legacy names get one attempt as a modern package. What passes must start
 * like a ZIP container and is then told apart by the members inside it, not by its extension.
 * Container errors from opening the archive are turned into OfficeImportError on the way.
 */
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

const QString &unprotectAdvice()
{
    static const QString advice = u"Remove the password (in Excel: File ▸ Info ▸ Protect Workbook) or save an "
                                  u"unprotected copy, then add that file."_s;
    return advice;
}

QString packageText(const ZipArchive &archive, const QString &label, const std::function<bool()> &cancelled)
{
    // One budget covers the whole package, and the cancel callback travels with it into the
    // readers.
    ReadBudget budget(label, cancelled);
    // The main part decides, so a deck named .xlsx is still read as a deck, though under the label
    // its name gave it.
    if (archive.entry(u"xl/workbook.xml"_s))
        return spreadsheet(archive, label, budget);
    if (archive.entry(u"ppt/presentation.xml"_s))
        return presentation(archive, label, budget);
    throw OfficeImportError::damaged(label, u"no worksheet or slide content inside"_s);
}

// The package in an open file, read in place.
QString fileText(int descriptor, const QString &label, const std::function<bool()> &cancelled)
{
    // Comes first, so a folder, a device or a file over the limit is refused before its content is
    // looked at.
    const qint64 size = OfficeFile::regularSize(descriptor, label, fileByteLimit);
    // Four bytes are enough for the signature. A password-protected Office file is wrapped in
    // another container type and fails here, which is why the advice speaks of removing the
    // password.
    if (!ZipArchive::isZipContainer(OfficeFile::head(descriptor, label, 4)))
        throw OfficeImportError::lockedOrDamaged(label, unprotectAdvice());
    // An optional lets the archive be built inside the try block and used after it.
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(ZipArchive::fromFile(descriptor, size));
    } catch (const ZipReadError &error) {
        throw OfficeImportError::damaged(label, describe(error));
    }
    return packageText(*archive, label, cancelled);
}

QString extractFile(int descriptor, const QString &fileName, const std::function<bool()> &cancelled)
{
    const QString extension = OfficeFormats::pathExtension(fileName);
    const QString label = OfficeFormats::label(extension);
    const std::optional<OfficeImportError> guidance = OfficeFormats::guidance(extension);
    if (!guidance)
        return fileText(descriptor, label, cancelled);

    if (OfficeFormats::mislabelCandidates().contains(extension)) {
        // A modern package under a legacy name is read after all; when it is not one, the user
        // gets the conversion advice, never the reason this attempt failed.
        try {
            // Just OfficeImportError is swallowed here; an exception of another type still reaches
            // the caller.
            return fileText(descriptor, label, cancelled);
        } catch (const OfficeImportError &) { }
    }
    // Formats such as pages and key come straight here, without a byte of their content read.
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
    const QString label = OfficeFormats::label(OfficeFormats::pathExtension(path));
    // Must outlive the extraction, as the archive reads its members through this descriptor.
    const OfficeFile::OpenFile file(path, label);
    return extractFile(file.descriptor(), path, cancelled);
}

// The descriptor stays the caller's and is not closed here. The name serves only for its
// extension.
QString extractText(int descriptor, const QString &fileName, const std::function<bool()> &cancelled)
{
    return extractFile(descriptor, fileName, cancelled);
}

// Skips the extension rules, so no conversion advice is given and the label is the caller's
// choice.
QString packageText(int descriptor, const QString &label, const std::function<bool()> &cancelled)
{
    return fileText(descriptor, label, cancelled);
}

QString extractText(const QByteArray &bytes, const QString &label, const std::function<bool()> &cancelled)
{
    if (!ZipArchive::isZipContainer(bytes))
        throw OfficeImportError::lockedOrDamaged(label, unprotectAdvice());
    std::optional<ZipArchive> archive;
    try {
        archive.emplace(bytes);
    } catch (const ZipReadError &error) {
        throw OfficeImportError::damaged(label, describe(error));
    }
    return packageText(*archive, label, cancelled);
}

} // namespace velmora::OfficeDocument
