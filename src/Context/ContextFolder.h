#pragma once

#include "Models/ImportedContextFile.h"

#include <QList>
#include <QString>

namespace velmora {

// A folder attached as call context: where it is and the files read from it at the last scan.
struct ContextFolder
{
    QString path;
    QList<ImportedContextFile> files;

    bool operator==(const ContextFolder &) const = default;
};

} // namespace velmora
