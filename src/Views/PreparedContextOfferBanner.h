#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The prepared context of a calendar event that is coming up (or moved, or gone): apply it,
// switch its automatic application, or delete it. Draws nothing without an offer.
class PreparedContextOfferBanner final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreparedContextOfferBanner)

public:
    explicit PreparedContextOfferBanner(Presentation &presentation, QWidget *parent = nullptr);
    ~PreparedContextOfferBanner() override;
};

} // namespace velmora
