#pragma once

#include <QWidget>

namespace velmora {

class Presentation;

// The home screen between calls: today's calls with the next one as a hero card, the focus
// section, the context the next call will use, the commitment carried forward and the saved calls.
class PrepareScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PrepareScreen)

public:
    explicit PrepareScreen(Presentation &presentation, QWidget *parent = nullptr);
    ~PrepareScreen() override;
};

} // namespace velmora
