#pragma once

#include <QWidget>

#include <optional>

namespace velmora {

class Presentation;

// The context screen's body: what the model knows besides the call (attached files, standing
// folders, notes, sets), a preview of one file, the glossary editor and what leaves this computer.
class ContextScreenBody final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextScreenBody)

public:
    // With no glossary the editor starts from the stored setting.
    ContextScreenBody(Presentation &presentation, std::optional<QString> glossary, QWidget *parent = nullptr);
    ~ContextScreenBody() override;
};

} // namespace velmora
