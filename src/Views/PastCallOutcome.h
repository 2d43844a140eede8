#pragma once

#include <QWidget>

namespace velmora {

struct SavedSession;

// What a saved call produced, one titled block per outcome section; nothing for a call without
// any outcome.
class PastCallOutcomeView final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PastCallOutcomeView)

public:
    explicit PastCallOutcomeView(const SavedSession &session, QWidget *parent = nullptr);
    ~PastCallOutcomeView() override;
};

} // namespace velmora
