/*
 * Builds the text pieces of a multipart/form-data body around one boundary. The caller joins them
 * in order: text fields, each file as fileHead(), its bytes and fileEnd(), then closing() once at
 * the end.
 */
#include "Net/MultipartForm.h"

using namespace Qt::StringLiterals;

namespace velmora {

MultipartFieldError::MultipartFieldError(const QString &fieldName)
    : Error(u"The form field \u201C"_s + fieldName + u"\u201D holds a line break."_s)
{ }

MultipartForm::MultipartForm(QByteArray boundary)
    : m_boundary(std::move(boundary))
{ }

QByteArray MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

void MultipartForm::checkValue(const QString &name, const QString &value)
{
    // Either character alone is enough to refuse the value, not just the pair.
    if (value.contains(u'\r') || value.contains(u'\n'))
        throw MultipartFieldError(name);
}

QByteArray MultipartForm::textField(const QString &name, const QString &value) const
{
    // Checked before anything is built, so a refused value yields no partial field.
    checkValue(name, value);
    return "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n"
        + value.toUtf8() + "\r\n";
}

QByteArray MultipartForm::fileHead(const QString &name, const QString &fileName, const QString &contentType) const
{
    return "--" + m_boundary + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\""
        + fileName.toUtf8() + "\"\r\nContent-Type: " + contentType.toUtf8() + "\r\n\r\n";
}

QByteArray MultipartForm::closing() const
{
    // The two hyphens after the boundary mark the end of the body: boundary "B" gives "--B--".
    return "--" + m_boundary + "--\r\n";
}

} // namespace velmora
