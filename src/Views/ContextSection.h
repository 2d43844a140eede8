#pragma once

#include "Views/ThemedWidgets.h"

#include <QWidget>

class QVBoxLayout;

namespace velmora {

class ContextFacade;

// The call context panel: the files, folders and typed notes attached to the call, one row each,
// or a line saying none are.
class ContextSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ContextSection)

public:
    explicit ContextSection(ContextFacade &context, QWidget *parent = nullptr);
    ~ContextSection() override;

    // The texts of the rows as shown, in order.
    QStringList rowTexts() const;

private:
    void rebuild();

    ContextFacade &m_context;
    QVBoxLayout *m_rows;
    Notifiers m_notifiers;
};

} // namespace velmora
