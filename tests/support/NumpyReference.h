#pragma once

#include <QString>
#include <QStringList>

namespace velmora::test {

// The Debian Python with numpy, or empty when it is missing.
QString numpyPython();
// Runs `script` (a path under tests/) with arguments under numpyPython(); fails the test (and
// returns false) when numpy is missing or the script does not exit 0.
bool runNumpyScript(const QString &script, const QStringList &arguments, QString *output = nullptr);

} // namespace velmora::test
