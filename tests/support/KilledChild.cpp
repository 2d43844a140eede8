/*
 * Starts this test binary again with a filter for one test, collects its output until the awaited
 * text appears, then kills it and gathers the rest.
 */
#include "KilledChild.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace velmora::test {

void runUntilKilled(const KilledChild &child, QByteArray &output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = child.environment.cbegin(); it != child.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=") + child.test, QStringLiteral("--gtest_also_run_disabled_tests") });
    ASSERT_TRUE(process.waitForStarted(10000)) << child.label;
    output.clear();
    // Output is added up before the search, so awaited text split over two reads is still found.
    // The time limit applies to each wait for new output, not to the whole loop.
    while (!(output += process.readAllStandardOutput()).contains(child.awaited))
        ASSERT_TRUE(process.waitForReadyRead(int(child.reachWithin.count())))
            << child.label << ": the child never got there: " << output.constData();
    if (child.randomDelay.count() > 0)
        QThread::msleep(QRandomGenerator::global()->bounded(1, int(child.randomDelay.count())));
    ::kill(pid_t(process.processId()), SIGKILL);
    ASSERT_TRUE(process.waitForFinished(10000)) << child.label;
    // Picks up what the child printed between the last read and its death.
    output += process.readAllStandardOutput();
}

} // namespace velmora::test
