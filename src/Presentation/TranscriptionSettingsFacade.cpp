#include "Presentation/TranscriptionSettingsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

TranscriptionSettingsFacade::TranscriptionSettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

TranscriptionSettingsFacade::~TranscriptionSettingsFacade() = default;

void TranscriptionSettingsFacade::refresh()
{ }

} // namespace velmora
