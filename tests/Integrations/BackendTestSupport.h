#pragma once

#include "Config/ConfigEnvironment.h"
#include "Integrations/ManagedAudioAuthorization.h"

#include <QString>

#include <memory>

namespace velmora::test {

// The real settings environment with the build's backend URL replaced.
inline Config::Environment backendAt(const QString &url)
{
    Config::Environment environment = Config::Environment::current();
    environment.build.backendURL = url;
    return environment;
}

// An authorization whose token is fixed and whose currency check answers from a script: the
// first `currentChecks` checks say yes, later ones no (-1: always yes). Counts the checks.
struct ScriptedAuthorization
{
    std::shared_ptr<int> checks = std::make_shared<int>(0);
    std::shared_ptr<int> currentChecks = std::make_shared<int>(-1);
    std::shared_ptr<std::optional<QString>> token
        = std::make_shared<std::optional<QString>>(QStringLiteral("account-token"));

    ManagedAudioAuthorization authorization() const
    {
        auto checksSeen = checks;
        auto allowed = currentChecks;
        auto held = token; // returned as a copy: co_return moves from lvalues
        return { [held](
                     TaskContext) -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(*held); },
            [checksSeen, allowed](TaskContext) -> QCoro::Task<bool> {
                ++*checksSeen;
                co_return *allowed < 0 || *checksSeen <= *allowed;
            } };
    }
};

} // namespace velmora::test
