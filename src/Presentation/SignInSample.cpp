/*
 * Builds a self-contained store and presentation whose account backend answers from fixed lambdas,
 * so sign-in screens can be shown in known states. The options become settings before the store is
 * constructed, and the session and recovery stores point into a temporary folder. The step methods
 * start a store operation and then process pending events, after which the caller reads the
 * outcome through the presentation.
 */
#include "SignInSample.h"

#include "AppState/AppState.h"
#include "AppState/SignIn/SignIn.h"
#include "Config/ConfigKeys.h"
#include "Persistence/SessionStore.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation.h"

#include <QCoreApplication>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// The backend's side of the pictures: no network, fixed answers.
appstate::SignInClient signInSampleClient()
{
    appstate::SignInClient client;
    client.postRaw = [](TaskContext, QString, appstate::SignInClient::Body) -> QCoro::Task<QByteArray> {
        // Each raw post gets the same empty JSON object, whatever its arguments.
        co_return QByteArray("{}");
    };
    client.verifyEmail = [](TaskContext, QString, QString) -> QCoro::Task<KestromSession> {
        throw Error(SignInSample::wrongCodeText());
        // Never reached, but co_return makes the lambda a coroutine. Without it the error would
        // leave the call itself instead of surfacing when the task is awaited.
        co_return {};
    };
    const auto refused = [](TaskContext, QString, QString) -> QCoro::Task<KestromSession> {
        throw Error(SignInSample::longServerText());
        co_return {};
    };
    client.verifyPhone = refused;
    client.loginPassword = refused;
    client.registerPassword = refused;
    client.logout = [](TaskContext, QString) -> QCoro::Task<void> { co_return; };
    return client;
}

AppStateDependencies signInSampleDependencies(const QString &folder, const SignInSample::Options &options)
{
    AppStateDependencies dependencies;
    dependencies.defaults = UserDefaults::inMemory();
    dependencies.defaults->setBool(Config::Keys::socialAccountLogin, options.social);
    dependencies.defaults->setBool(Config::Keys::phoneSignIn, options.phone);
    // For a new user the key stays unset rather than holding an empty e-mail.
    if (options.returning)
        dependencies.defaults->setString(Config::Keys::knownAccountEmail, SignInSample::knownEmail());
    dependencies.sessionStore = std::make_shared<SessionStore>(folder + u"/Sessions"_s);
    dependencies.recoveryStore = std::make_shared<SessionStore>(folder + u"/Recovery"_s);
    dependencies.signInClient = std::make_shared<const appstate::SignInClient>(signInSampleClient());
    return dependencies;
}

} // namespace

struct SignInSample::Parts
{
    explicit Parts(const Options &options)
        : store(signInSampleDependencies(folder.path(), options))
        , presentation(store)
    { }

    // Declaration order matters: the store's dependencies need the folder's path, and the
    // presentation needs the store. Destruction runs in reverse, so the folder is removed last.
    QTemporaryDir folder;
    AppState store;
    Presentation presentation;
};

SignInSample::SignInSample(Options options)
    : m_parts(std::make_unique<Parts>(options))
{ }

// Defaulted here because the unique_ptr can delete Parts only where that type is complete.
SignInSample::~SignInSample() = default;

Presentation &SignInSample::presentation() const
{
    return m_parts->presentation;
}

void SignInSample::sendCode(const QString &email)
{
    m_parts->store.signIn().startRequestSignInCode(email);
    // Lets work already queued by the start call run before the caller looks at the presentation.
    QCoreApplication::processEvents();
}

void SignInSample::verifyWrongCode(const QString &code)
{
    m_parts->store.signIn().startVerifySignIn(code);
    QCoreApplication::processEvents();
}

QString SignInSample::wrongCodeText()
{
    return u"That code is wrong or has expired. Request a new one."_s;
}

QString SignInSample::longServerText()
{
    QString text = u"Sign-in is paused for this address after several attempts.\n\n"_s;
    for (int i = 0; i < 12; ++i)
        text += u"Please wait a few minutes before you try again. "_s;
    return text;
}

} // namespace velmora
