#pragma once

#include "Platform/Async/Errors.h"

#include <QString>

namespace velmora {

// Why an Office file could not become context; each case carries the format's label ("Excel
// workbook") and its message is the line the user reads.
class OfficeImportError final : public Error
{
public:
    enum class Kind { needsConversion, lockedOrDamaged, tooLarge, noText, damaged, tooMuchWork };

    static OfficeImportError needsConversion(const QString &format, const QString &advice);
    static OfficeImportError lockedOrDamaged(const QString &format, const QString &advice);
    static OfficeImportError tooLarge(const QString &format, int megabytes);
    static OfficeImportError noText(const QString &format);
    static OfficeImportError damaged(const QString &format, const QString &detail);
    // A file whose parts ask for far more reading than their size suggests (one part named over
    // and over, or a few kilobytes inflating into gigabytes of markup).
    static OfficeImportError tooMuchWork(const QString &format);

    Kind kind() const { return m_kind; }
    const QString &format() const { return m_format; }
    // The advice of needsConversion and lockedOrDamaged, the detail of damaged.
    const QString &detail() const { return m_detail; }
    int megabytes() const { return m_megabytes; }
    QString userMessage() const override { return message(); }

    friend bool operator==(const OfficeImportError &a, const OfficeImportError &b)
    {
        return a.m_kind == b.m_kind && a.m_format == b.m_format && a.m_detail == b.m_detail
            && a.m_megabytes == b.m_megabytes;
    }

private:
    OfficeImportError(Kind kind, QString format, QString detail, int megabytes, QString text);
    Kind m_kind;
    QString m_format;
    QString m_detail;
    int m_megabytes;
};

} // namespace velmora
