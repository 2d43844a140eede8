#pragma once

#include "Platform/Async/Errors.h"

#include <QByteArray>
#include <QString>

namespace velmora {

// A form field value held a line break, which would let it write its own part headers.
class MultipartFieldError final : public Error
{
public:
    explicit MultipartFieldError(const QString &fieldName);
};

// multipart/form-data (RFC 7578) written one fixed way: every line ends in CR LF, no preamble or
// epilogue, UTF-8, only the headers shown. Text values are written verbatim; a value holding CR
// or LF is refused. Names, file names and content types are the callers' fixed literals.
class MultipartForm final
{
public:
    explicit MultipartForm(QByteArray boundary);

    const QByteArray &boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=" and the boundary.
    QByteArray contentType() const;

    // Throws MultipartFieldError when `value` holds CR or LF.
    static void checkValue(const QString &name, const QString &value);

    // "--B", the disposition, a blank line and the value, each line ended.
    QByteArray textField(const QString &name, const QString &value) const;
    // The lines before a file's bytes; the file bytes follow, then fileEnd().
    QByteArray fileHead(const QString &name, const QString &fileName, const QString &contentType) const;
    static QByteArray fileEnd() { return QByteArrayLiteral("\r\n"); }
    // "--B--" and its line end.
    QByteArray closing() const;

private:
    QByteArray m_boundary;
};

} // namespace velmora
