#include "Platform/Text/MediumDate.h"

#include <QLocale>
#include <QTimeZone>

#include <unicode/udat.h>

#include <memory>
#include <vector>

namespace velmora {

namespace {

// One formatter per locale and time zone and thread: opening one costs far more than formatting,
// and a formatter must not be shared between threads.
struct OpenFormat
{
    QString key;
    UDateFormat *handle = nullptr;
    OpenFormat(QString key, UDateFormat *handle)
        : key(std::move(key))
        , handle(handle)
    { }
    ~OpenFormat()
    {
        if (handle)
            udat_close(handle);
    }
    Q_DISABLE_COPY_MOVE(OpenFormat)
};

UDateFormat *openedFormat(const QString &locale, const QString &zone)
{
    thread_local std::vector<std::unique_ptr<OpenFormat>> opened;
    const QString key = locale + u'\n' + zone;
    for (const auto &format : opened)
        if (format->key == key)
            return format->handle;
    UErrorCode status = U_ZERO_ERROR;
    UDateFormat *handle = udat_open(UDAT_NONE, UDAT_MEDIUM, locale.toUtf8().constData(),
        reinterpret_cast<const UChar *>(zone.utf16()), int32_t(zone.size()), nullptr, 0, &status);
    if (U_FAILURE(status)) {
        if (handle)
            udat_close(handle);
        handle = nullptr;
    }
    // A failure is remembered too, so it is not retried for every date.
    opened.push_back(std::make_unique<OpenFormat>(key, handle));
    return handle;
}

} // namespace

struct MediumDate::Format
{
    // Owned by the thread's table of opened formats.
    UDateFormat *handle = nullptr;
};

MediumDate::MediumDate()
    : m_format(std::make_unique<Format>())
{
    m_format->handle = openedFormat(QLocale().name(), QString::fromUtf8(QTimeZone::systemTimeZoneId()));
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
