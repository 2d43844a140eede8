#include "Views/PastCallOutcome.h"

#include "Models/Persistence/SavedSession.h"

using namespace Qt::StringLiterals;

namespace velmora {

PastCallOutcomeView::PastCallOutcomeView(const SavedSession &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"liveHistory.outcome"_s);
}

PastCallOutcomeView::~PastCallOutcomeView() = default;

} // namespace velmora
