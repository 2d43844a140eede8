/*
 * Builds the Config::Environment that tests start from, and helpers that replace single parts of
 * it. The environment answers questions through callables, so signIn and setVariables work by
 * swapping a callable and leave the rest as built. A later call replaces what an earlier one set.
 */
#pragma once

#include "Config/Config.h"

#include <QDateTime>
#include <QHash>

namespace velmora::test {

// An Environment of a build with the managed backend (the default build names none), with no
// account session, a fixed machine and no process variables; tests change the parts they are about.
inline Config::Environment defaultBuildEnvironment()
{
    Config::Environment environment;
    Config::BuildValues &build = environment.build;
    build.backendURL = QStringLiteral("https://api.brindove.app");
    build.llmGateway = QStringLiteral("backend");
    build.microsoftTenant = QStringLiteral("common");
    build.defaultTranscriptionEngine = QStringLiteral("server");
    build.defaultLocalModel = QStringLiteral("base");
    build.defaultTranscriptionLanguage = QStringLiteral("multi");
    build.liveChunkSeconds = QStringLiteral("6");
    environment.accountSession = [] { return std::optional<KestromSession>(); };
    environment.hardware = [] {
        return Config::HardwareProfile { true, 16, Hardware::AppleChipTier::plain, std::nullopt };
    };
    // Reports no variable for any name, so the variables of the machine running the tests cannot
    // change a result.
    environment.variable = [](const QString &) { return std::optional<QString>(); };
    return environment;
}

inline KestromSession signedInSession(std::optional<QString> userID = QStringLiteral("user-42"))
{
    KestromSession session;
    session.accessToken = QStringLiteral("access");
    session.refreshToken = QStringLiteral("refresh");
    // This is 18 May 2033, 03:33:20 UTC, a fixed moment so that two sessions built here compare
    // equal.
    session.accessExpiry = QDateTime::fromSecsSinceEpoch(2000000000, Qt::UTC);
    session.email = QStringLiteral("ana@example.com");
    session.userID = std::move(userID);
    return session;
}

inline void signIn(Config::Environment &environment, const KestromSession &session = signedInSession())
{
    // Captures a copy: changing the caller's session afterwards does not change what the
    // environment returns.
    environment.accountSession = [session] { return std::optional<KestromSession>(session); };
}

inline void setVariables(Config::Environment &environment, QHash<QString, QString> variables)
{
    environment.variable = [variables](const QString &name) {
        // Asks contains first, so a variable set to an empty string is still reported as set,
        // unlike a missing one.
        return variables.contains(name) ? std::optional<QString>(variables.value(name)) : std::nullopt;
    };
}

} // namespace velmora::test
