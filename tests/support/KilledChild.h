#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <string>

namespace velmora::test {

// One of this test program's own (disabled) tests run as a child process and killed with SIGKILL
// once it says it has reached a point: for tests that what a process leaves on disk survives a kill.
struct KilledChild
{
    // The child's gtest filter: the one test it runs.
    QString test;
    // Added to this process's environment for the child.
    QHash<QString, QString> environment;
    // What the child prints once it is where it is to be killed.
    QByteArray awaited;
    // How long the child may take to get there.
    std::chrono::milliseconds reachWithin { 60'000 };
    // When positive, the kill comes at a random moment up to this long after the point.
    std::chrono::milliseconds randomDelay { 0 };
    // Names the round in failure messages.
    std::string label;
};

// Starts the child, waits until it prints `awaited`, kills and reaps it; `output` gets all it
// printed on both channels. A fatal failure when the child does not start, never gets there or
// outlives the kill: call it under ASSERT_NO_FATAL_FAILURE.
void runUntilKilled(const KilledChild &child, QByteArray &output);

} // namespace velmora::test
