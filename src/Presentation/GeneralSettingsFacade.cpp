#include "Presentation/GeneralSettingsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

GeneralSettingsFacade::GeneralSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

GeneralSettingsFacade::~GeneralSettingsFacade() = default;

void GeneralSettingsFacade::refresh()
{ }

} // namespace velmora
