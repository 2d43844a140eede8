#pragma once

#include <QString>

namespace velmora {

// The kind of the connected Microsoft account, kept as its raw value in "microsoft.accountKind".
enum class MicrosoftAccountKind {
    personal,
    workOrSchool,
    unknown,
};

// "personal", "workOrSchool", "unknown".
QString microsoftAccountKindRawValue(MicrosoftAccountKind kind);
// Unknown text gives unknown.
MicrosoftAccountKind microsoftAccountKindFromRawValue(const QString &raw);

} // namespace velmora
