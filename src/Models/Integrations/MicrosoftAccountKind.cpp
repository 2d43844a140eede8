#include "MicrosoftAccountKind.h"

using namespace Qt::StringLiterals;

namespace velmora {

QString microsoftAccountKindRawValue(MicrosoftAccountKind kind)
{
    switch (kind) {
    case MicrosoftAccountKind::personal:
        return u"personal"_s;
    case MicrosoftAccountKind::workOrSchool:
        return u"workOrSchool"_s;
    case MicrosoftAccountKind::unknown:
        break;
    }
    return u"unknown"_s;
}

MicrosoftAccountKind microsoftAccountKindFromRawValue(const QString &raw)
{
    if (raw == u"personal"_s)
        return MicrosoftAccountKind::personal;
    if (raw == u"workOrSchool"_s)
        return MicrosoftAccountKind::workOrSchool;
    return MicrosoftAccountKind::unknown;
}

} // namespace velmora
