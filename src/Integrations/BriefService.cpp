#include "Integrations/BriefService.h"

using namespace Qt::StringLiterals;

namespace velmora::BriefService {

QJsonObject Source::toJson() const
{
    QJsonObject object { { u"server"_s, server }, { u"text"_s, text } };
    if (readFor)
        object.insert(u"readFor"_s, *readFor);
    return object;
}

} // namespace velmora::BriefService
