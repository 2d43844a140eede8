#pragma once

#include "Presentation/AgendaChecklist.h"

#include <QObject>
#include <QProperty>

namespace velmora {

class AppState;
class ChangeCoalescer;

// The call's agenda as the notes tab's checklist shows it, following the store, and the one thing
// the checklist does to it: ticking a point off or back on.
class AgendaFacade final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaFacade)
    Q_PROPERTY(AgendaChecklist checklist READ checklist NOTIFY checklistChanged BINDABLE bindableChecklist)

public:
    explicit AgendaFacade(AppState &store, QObject *parent = nullptr);
    ~AgendaFacade() override;

    AgendaChecklist checklist() const { return m_checklist.value(); }
    QBindable<AgendaChecklist> bindableChecklist() const { return &m_checklist; }

public Q_SLOTS:
    // Flips the point with this id in the agenda as the store holds it at the click.
    void toggle(int id);

Q_SIGNALS:
    void checklistChanged();

private:
    void refresh();

    AppState &m_store;
    ChangeCoalescer *m_changes;

    Q_OBJECT_BINDABLE_PROPERTY(AgendaFacade, AgendaChecklist, m_checklist, &AgendaFacade::checklistChanged)
};

} // namespace velmora
