#include "ContextTextLimit.h"

#include "OfficeDocument.h"

using namespace Qt::StringLiterals;

namespace velmora::ContextTextLimit {

static_assert(characters == OfficeDocument::characterBudget);

QString cutNotice(const QString &unit, const QString &fix)
{
    return u"\n\n"_s + OfficeDocument::budgetNotice(unit, fix);
}

} // namespace velmora::ContextTextLimit
