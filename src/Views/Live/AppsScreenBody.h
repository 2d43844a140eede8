#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The connected-apps screen's body: a card per usable connector and custom server, the add tile,
// the connectors this build cannot sign in to, and what connecting grants.
class AppsScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppsScreenBody)

public:
    explicit AppsScreenBody(Presentation &presentation, QWidget *parent = nullptr);
    ~AppsScreenBody() override;
};

} // namespace velmora
