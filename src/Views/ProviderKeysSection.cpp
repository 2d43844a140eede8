#include "Views/ProviderKeysSection.h"

#include "Presentation/ProviderKeysFacade.h"

namespace velmora {

ProviderKeysSection::ProviderKeysSection(ProviderKeysFacade &keys, Scope scope, QWidget *parent)
    : QWidget(parent)
    , m_keys(keys)
    , m_scope(scope)
{ }

ProviderKeysSection::~ProviderKeysSection() = default;

} // namespace velmora
