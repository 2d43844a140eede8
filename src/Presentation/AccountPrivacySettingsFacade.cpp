#include "Presentation/AccountPrivacySettingsFacade.h"

#include "AppState/AppState.h"
#include "ChangeCoalescer.h"

namespace velmora {

AccountPrivacySettingsFacade::AccountPrivacySettingsFacade(AppState &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_changes(new ChangeCoalescer([this] { refresh(); }, this))
{
    refresh();
}

AccountPrivacySettingsFacade::~AccountPrivacySettingsFacade() = default;

void AccountPrivacySettingsFacade::refresh()
{ }

} // namespace velmora
