/*
 * Builds the errors an Office import ends with, each with the full sentence the user reads. The
 * constructor is private, so the named factories are the way to make one, and they keep kind,
 * fields and wording in step. The sentence goes to the base class, and equality compares the other
 * fields without it.
 */
#include "OfficeImportError.h"

using namespace Qt::StringLiterals;

namespace velmora {

// The text is stored by Error and comes back through message(), which userMessage() returns.
OfficeImportError::OfficeImportError(Kind kind, QString format, QString detail, int megabytes, QString text)
    : Error(std::move(text))
    , m_kind(kind)
    , m_format(std::move(format))
    , m_detail(std::move(detail))
    , m_megabytes(megabytes)
{ }

OfficeImportError OfficeImportError::needsConversion(const QString &format, const QString &advice)
{
    // Megabytes is 0 here and in the other factories except tooLarge.
    return OfficeImportError(
        Kind::needsConversion, format, advice, 0, format + u" is a format Brindove can’t read. "_s + advice);
}

OfficeImportError OfficeImportError::lockedOrDamaged(const QString &format, const QString &advice)
{
    return OfficeImportError(Kind::lockedOrDamaged, format, advice, 0,
        u"That "_s + format + u" is password-protected or damaged. "_s + advice);
}

OfficeImportError OfficeImportError::tooLarge(const QString &format, int megabytes)
{
    // With "Excel workbook" and 50 this begins "That Excel workbook is over 50 MB". The detail
    // stays empty, as the limit has its own field.
    return OfficeImportError(Kind::tooLarge, format, {}, megabytes,
        u"That "_s + format + u" is over "_s + QString::number(megabytes)
            + u" MB, which is too large to read during a call. "_s
            + u"Export just the sheet or slides you need — or save it as CSV — and add that instead."_s);
}

OfficeImportError OfficeImportError::noText(const QString &format)
{
    return OfficeImportError(Kind::noText, format, {}, 0,
        u"That "_s + format + u" has no readable text — only images, charts or drawings. "_s
            + u"Export the numbers as CSV, or attach a screenshot of it with the Image button instead."_s);
}

OfficeImportError OfficeImportError::damaged(const QString &format, const QString &detail)
{
    // The detail lands inside brackets in mid-sentence, so callers pass a lower-case phrase
    // without a full stop.
    return OfficeImportError(Kind::damaged, format, detail, 0,
        u"That "_s + format + u" could not be read ("_s + detail + u"). "_s
            + u"Open it in its own app, save a fresh copy, and add that instead."_s);
}

OfficeImportError OfficeImportError::tooMuchWork(const QString &format)
{
    return OfficeImportError(Kind::tooMuchWork, format, {}, 0,
        u"That "_s + format + u" takes far more work to read than its size suggests, so Brindove stopped. "_s
            + u"Open it in its own app, save just the part you need as a fresh copy, and add that instead."_s);
}

} // namespace velmora
