#include "Presentation/AISettingsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

AISettingsFacade::AISettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

AISettingsFacade::~AISettingsFacade() = default;

void AISettingsFacade::refresh()
{ }

} // namespace velmora
