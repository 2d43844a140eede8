#include "Presentation/ContextPanelCopy.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextPanelCopy {

QString deleteSetWarning(int preparedMeetings)
{
    const QString base = u"The files and notes saved in this set are removed. This cannot be undone."_s;
    if (preparedMeetings == 0)
        return base;
    if (preparedMeetings == 1)
        return base + u" One prepared meeting uses this set and will lose its context."_s;
    return base + u' ' + QString::number(preparedMeetings)
        + u" prepared meetings use this set and will lose their context."_s;
}

} // namespace velmora::ContextPanelCopy
