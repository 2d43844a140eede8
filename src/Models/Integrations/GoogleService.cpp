#include "GoogleService.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString GoogleService::rawValue() const
{
    switch (value) {
    case calendar:
        return u"calendar"_s;
    case docs:
        return u"docs"_s;
    case sheets:
        return u"sheets"_s;
    case drive:
        return u"drive"_s;
    case slides:
        return u"slides"_s;
    case forms:
        return u"forms"_s;
    }
    return {};
}

std::optional<GoogleService> GoogleService::fromRawValue(const QString &raw)
{
    for (const GoogleService service : allCases()) {
        if (service.rawValue() == raw)
            return service;
    }
    return std::nullopt;
}

QList<GoogleService> GoogleService::allCases()
{
    return { calendar, docs, sheets, drive, slides, forms };
}

QList<GoogleService> GoogleService::requestable()
{
    // drive has no OAuth scope of its own to request.
    return { calendar, docs, sheets, slides, forms };
}

} // namespace velmora
