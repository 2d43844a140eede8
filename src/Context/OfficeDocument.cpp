/*
 * Builds the sentence saying what was left out; integer division turns the 60,000-character budget
 * into the "60" it prints.
 */
#include "OfficeDocument.h"

using namespace Qt::StringLiterals;

namespace velmora::OfficeDocument {

QString budgetNotice(const QString &unit, const QString &fix)
{
    return unit + u" past the "_s + QString::number(characterBudget / 1000)
        + u"k-character context budget are NOT included. "_s + fix;
}

} // namespace velmora::OfficeDocument
