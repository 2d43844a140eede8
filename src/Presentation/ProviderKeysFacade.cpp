#include "Presentation/ProviderKeysFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

ProviderKeysFacade::ProviderKeysFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

ProviderKeysFacade::~ProviderKeysFacade() = default;

void ProviderKeysFacade::refresh()
{ }

} // namespace velmora
