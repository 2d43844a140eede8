#include "Views/PreparedContextOfferBanner.h"

#include "Presentation/Presentation.h"

using namespace Qt::StringLiterals;

namespace velmora {

PreparedContextOfferBanner::PreparedContextOfferBanner(Presentation &, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"focus.prepOffer"_s);
    hide();
}

PreparedContextOfferBanner::~PreparedContextOfferBanner() = default;

} // namespace velmora
