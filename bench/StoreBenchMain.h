#pragma once

// The main of a benchmark that builds the store: settings in a folder of its own, a main
// executor, and the store's info lines (a near miss logs on every admission) silenced.
#include "Platform/Async.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

// `Application` is QApplication for benchmarks of widgets (drawn off screen unless a platform is set).
template<typename Application = QCoreApplication> int runStoreBenchmarks(int argc, char **argv)
{
    using namespace Qt::StringLiterals;
    qputenv("VELMORA_UNDER_TEST", "1");
    QTemporaryDir xdg(QDir::tempPath() + u"/brindove-bench-XXXXXX"_s);
    for (const char *variable : { "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME" }) {
        const QString folder = xdg.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    QLoggingCategory::setFilterRules(u"*.info=false\n*.debug=false"_s);
    velmora::initializeMainExecutor();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
