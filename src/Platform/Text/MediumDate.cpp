#include "Platform/Text/MediumDate.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/udat.h>

namespace velmora {

struct MediumDate::Format
{
    UDateFormat *handle = nullptr;
    ~Format()
    {
        if (handle)
            udat_close(handle);
    }
};

MediumDate::MediumDate()
    : m_format(std::make_unique<Format>())
{
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat *handle = udat_open(UDAT_NONE, UDAT_MEDIUM, QLocale().name().toUtf8().constData(),
        reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()), nullptr, 0, &status);
    if (U_FAILURE(status)) {
        if (handle)
            udat_close(handle);
        return;
    }
    m_format->handle = handle;
}

MediumDate::~MediumDate() = default;

QString MediumDate::operator()(const QDateTime &date) const
{
    if (!m_format->handle)
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    QString shown(64, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = udat_format(m_format->handle, UDate(date.toMSecsSinceEpoch()),
        reinterpret_cast<UChar *>(shown.data()), int32_t(shown.size()), nullptr, &status);
    if (U_FAILURE(status))
        return QLocale().toString(date.toLocalTime().date(), QLocale::ShortFormat);
    shown.truncate(length);
    return shown;
}

} // namespace velmora
