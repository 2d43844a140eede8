/*
 * Drives a sign-in sheet through its widgets, found by object name, against an AppState whose
 * account client is a set of recording lambdas. A press travels through the presentation and the
 * store into those lambdas, which append to calls and then either throw the refusal or hand back a
 * session. A session goes on to the applySession handler, which turns it down or marks the store
 * as connected. Tests steer an answer by setting refusal or refuseSession before the press, then
 * read the outcome from calls, the store and the sheet. The lambdas hold the fixture's this, so
 * the store must not outlive the fixture.
 */
#include "Views/SignInSheet.h"

#include "AppState/AccountScope/AccountScope.h"
#include "AppState/AppState.h"
#include "AppState/SignIn/SignIn.h"
#include "AppState/StoreTestSeam.h"
#include "Config/ConfigKeys.h"
#include "DesignSystem/PillTabStrip.h"
#include "Platform/Async/Errors.h"
#include "Platform/Settings/UserDefaults.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/Presentation.h"
#include "support/TempHome.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace VELMORA_UNITY_ID {

using namespace velmora;
using namespace Qt::StringLiterals;
using Seam = appstate::StoreTestSeam;

namespace {

// One request as the account client received it. Raw posts keep their own body keys, such as email
// or phone, while the verify and password calls are stored under who and secret, so a lookup has
// to use the key that fits the path.
struct Call
{
    QString path;
    QMap<QString, QString> body;
};

// A store whose account backend records each call and answers as the test says.
class SignInSheetTest : public testing::Test
{
protected:
    // The defaults live in memory and are filled before AppState is constructed, so the store sees
    // the flags and the known address from its first read on.
    std::unique_ptr<AppState> makeStore(bool social, bool phone, std::optional<QString> knownEmail = std::nullopt)
    {
        AppStateDependencies dependencies;
        dependencies.defaults = UserDefaults::inMemory();
        dependencies.defaults->setBool(Config::Keys::socialAccountLogin, social);
        dependencies.defaults->setBool(Config::Keys::phoneSignIn, phone);
        // Without a value the key stays absent rather than empty. The sheet then treats the user
        // as new and is titled Sign up instead of Sign in.
        if (knownEmail)
            dependencies.defaults->setString(Config::Keys::knownAccountEmail, *knownEmail);
        appstate::SignInClient client;
        // The path and body are parameters by value, so the coroutine frame owns its copies. The
        // captured this stays in the closure, not in the frame, so the client holding the closure
        // has to outlive a running call.
        client.postRaw
            = [this](TaskContext, QString path, appstate::SignInClient::Body body) -> QCoro::Task<QByteArray> {
            // Recorded before the refusal is looked at, so a refused request still counts in
            // calls.
            calls.push_back({ path, body });
            if (refusal)
                throw Error(*refusal);
            co_return QByteArray("{}");
        };
        // Builds the coroutine shared by the four calls that take an identity and a secret; they
        // differ only in the path they record. The inner lambda copies the path, because the
        // reference given to answer refers to a temporary that ends with the call.
        const auto answer = [this](const QString &path) {
            return [this, path](TaskContext, QString who, QString secret) -> QCoro::Task<KestromSession> {
                calls.push_back({ path, { { u"who"_s, who }, { u"secret"_s, secret } } });
                if (refusal)
                    throw Error(*refusal);
                KestromSession session;
                session.accessToken = u"access"_s;
                session.refreshToken = u"refresh"_s;
                // The session's address is whatever identity was sent, so a phone sign-in ends
                // with the phone number in this field.
                session.email = who;
                co_return session;
            };
        };
        client.verifyEmail = answer(u"/auth/email/verify"_s);
        client.verifyPhone = answer(u"/auth/phone/verify"_s);
        client.loginPassword = answer(u"/auth/password/login"_s);
        client.registerPassword = answer(u"/auth/password/register"_s);
        // Leaves no entry in calls, so the counts there cover sign-in requests alone.
        client.logout = [](TaskContext, QString) -> QCoro::Task<void> { co_return; };
        // Moved into a shared const object once the members are set, since nothing can be assigned
        // through that pointer afterwards.
        dependencies.signInClient = std::make_shared<const appstate::SignInClient>(std::move(client));
        auto store = std::make_unique<AppState>(std::move(dependencies));
        appstate::AccountSessionHandlers handlers;
        // The raw pointer stays valid when the store is returned: moving the unique_ptr passes on
        // ownership, but the AppState itself stays where it is.
        handlers.applySession = [this, state = store.get()](const KestromSession &session, bool) {
            // Holding a value is what refuses the session; the text only picks the reason. A
            // non-empty text becomes the store's last error, and an empty one leaves the store
            // without an error.
            if (refuseSession) {
                Seam::setLastError(*state, refuseSession->isEmpty() ? std::nullopt : refuseSession);
                return false;
            }
            Seam::setKestromConnected(*state, true);
            Seam::setKestromEmail(*state, session.email);
            // Counts on from the present epoch, so an accepted session gets a number different
            // from the one before it.
            Seam::setSessionEpoch(*state, state->contextState().sessionEpoch.value() + 1);
            return true;
        };
        store->accountScope().installSessionHandlers(std::move(handlers));
        return store;
    }

    void open(bool social = false, bool phone = false, std::optional<QString> knownEmail = std::nullopt)
    {
        store = makeStore(social, phone, knownEmail);
        presentation = std::make_unique<Presentation>(*store);
        sheet = std::make_unique<SignInSheet>(*presentation);
        sheet->show();
        turn();
    }
    // Runs three rounds because an event handled in one round can post another for the next. A
    // longer chain of queued steps might not be finished on return and would need more rounds.
    static void turn()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // Searches the whole tree below the sheet, hidden widgets included, so a field can be read
    // while its step is not shown. The id has to exist, as callers use the pointer unchecked.
    QLineEdit *line(const QString &id) const { return sheet->findChild<QLineEdit *>(id); }
    QAbstractButton *button(const QString &id) const { return sheet->findChild<QAbstractButton *>(id); }
    // setText() replaces the whole content and emits textChanged but not textEdited, so a button's
    // enabled state has to follow the former to be seen here.
    void type(const QString &id, const QString &text) const { line(id)->setText(text); }
    // click() does nothing on a disabled button, so the check comes first and turns a silent no-op
    // into a failure. The assertion returns from this helper only; the calling test runs on.
    void press(const QString &id) const
    {
        ASSERT_TRUE(button(id)->isEnabled()) << id.toStdString();
        button(id)->click();
        turn();
    }
    // Visibility is asked relative to the sheet, so the answer does not depend on the sheet itself
    // being open. An id that is not found counts as not shown, which also covers a button that was
    // never made.
    bool shown(const QString &id) const
    {
        QWidget *widget = sheet->findChild<QWidget *>(id);
        return widget && widget->isVisibleTo(sheet.get());
    }

    // Members are destroyed in reverse order: the sheet first, then the presentation, then the
    // store, and the temporary home after them all.
    test::TempHome home;
    std::vector<Call> calls;
    // Stays in force for later calls until it is reset, so a success after a failure needs reset()
    // in between.
    std::optional<QString> refusal;
    // Matters only while refusal is unset, since a thrown error yields no session to refuse.
    std::optional<QString> refuseSession;
    std::unique_ptr<AppState> store;
    std::unique_ptr<Presentation> presentation;
    std::unique_ptr<SignInSheet> sheet;
};

} // namespace

// Walks the email path: send, wrong code, back, send again, right code. A wrong code must leave
// the user on the code step with the sheet open, so the code can be typed again without a new
// message.
TEST_F(SignInSheetTest, theCodeIsSentToTheCleanedAddressAndAWrongCodeKeepsTheCodeStep)
{
    open();
    // White space alone cleans to an empty address, so there is nothing to send.
    type(u"signin.code.email"_s, u"  \t"_s);
    EXPECT_FALSE(button(u"signin.code.send"_s)->isEnabled());
    type(u"signin.code.email"_s, u" Ana@Northwind.IO \n"_s);
    press(u"signin.code.send"_s);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].path, u"/auth/email/start"_s);
    EXPECT_EQ(calls[0].body.value(u"email"_s), u"ana@northwind.io"_s);
    EXPECT_TRUE(shown(u"signin.code.code"_s));
    EXPECT_FALSE(shown(u"signin.code.email"_s));
    EXPECT_EQ(
        sheet->findChild<QLabel *>(u"signin.code.sentTo"_s)->text(), u"Enter the code sent to ana@northwind.io."_s);

    // Set after the send has gone through, so that only the verify call is refused.
    refusal = u"That code is wrong."_s;
    EXPECT_FALSE(button(u"signin.code.verify"_s)->isEnabled());
    type(u"signin.code.code"_s, u" 123456 "_s);
    press(u"signin.code.verify"_s);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].body.value(u"who"_s), u"ana@northwind.io"_s);
    EXPECT_EQ(calls[1].body.value(u"secret"_s), u"123456"_s);
    EXPECT_EQ(sheet->sheetError(), u"That code is wrong."_s);
    EXPECT_TRUE(shown(u"signin.error"_s));
    EXPECT_TRUE(shown(u"signin.code.code"_s));
    EXPECT_TRUE(sheet->isVisible());

    // Back forgets the pending address; the typed address stays.
    press(u"signin.code.back"_s);
    EXPECT_TRUE(shown(u"signin.code.email"_s));
    EXPECT_TRUE(line(u"signin.code.code"_s)->text().isEmpty());
    EXPECT_FALSE(store->contextState().pendingAuthEmail.value().has_value());

    // A right code closes the sheet.
    refusal.reset();
    // No address is typed again here. The press works because Back left the text in the field;
    // with an empty field the button would be disabled and press() would fail.
    press(u"signin.code.send"_s);
    type(u"signin.code.code"_s, u"654321"_s);
    press(u"signin.code.verify"_s);
    EXPECT_FALSE(sheet->isVisible());
}

// Covers both sources of the error line: the text thrown by the server, which is folded and cut,
// and the reason the store gives when it turns down a session. The presses reuse the same fields,
// which keep their content after a failure.
TEST_F(SignInSheetTest, aServerTextIsShownAsOneCappedLineOfPlainText)
{
    // The known address fills the email field and makes the password step a sign-in, which is why
    // the recorded path is the login one and not the register one.
    open(false, false, u"ana@northwind.io"_s);
    sheet->setMethod(SignInSheet::Method::password);
    EXPECT_EQ(line(u"signin.password.email"_s)->text(), u"ana@northwind.io"_s);
    // Seven characters are one short of what the button asks for.
    type(u"signin.password.password"_s, u"1234567"_s);
    EXPECT_FALSE(button(u"signin.password.submit"_s)->isEnabled());
    // Eight user-perceived characters, fewer than the UTF-16 units they take.
    type(u"signin.password.password"_s, u"👍🏽👍🏽👍🏽👍🏽abcd"_s);
    // A thumb with its skin tone takes four UTF-16 units, so the text has 4 × 4 + 4 = 20 units but
    // 4 + 4 = 8 characters, just enough.
    EXPECT_TRUE(button(u"signin.password.submit"_s)->isEnabled());

    QString text = u"<b>Locked</b>\n\n\u202Eevil\u202C "_s;
    // Fifty repeats of 15 characters add 750, far past the cap.
    for (int i = 0; i < 50; ++i)
        text += u"wait a little. "_s;
    refusal = text;
    press(u"signin.password.submit"_s);
    ASSERT_EQ(calls.back().path, u"/auth/password/login"_s);
    const std::optional<QString> shownText = sheet->sheetError();
    ASSERT_TRUE(shownText);
    // The tags stay as they are, since the label shows plain text. The two line breaks become one
    // space, and the direction controls around "evil" are dropped.
    EXPECT_TRUE(shownText->startsWith(u"<b>Locked</b> evil wait"_s)) << shownText->toStdString();
    // The ellipsis is part of the cap: 239 characters of text and the one mark make 240.
    EXPECT_EQ(shownText->size(), 240);
    EXPECT_TRUE(shownText->endsWith(u"…"_s));
    EXPECT_EQ(sheet->findChild<QLabel *>(u"signin.error"_s)->textFormat(), Qt::PlainText);
    // A failure has to end the working state, because the presses below try again on the same
    // sheet.
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(button(u"signin.password.submit"_s)->text(), u"Sign in"_s);

    // A session the store refuses shows the store's reason, else the fixed text.
    refusal.reset();
    refuseSession = u"Stop the current call before switching accounts."_s;
    press(u"signin.password.submit"_s);
    EXPECT_EQ(sheet->sheetError(), u"Stop the current call before switching accounts."_s);
    Seam::setLastError(*store, std::nullopt);
    // The optional holds a string, so the session is still refused, but the string is empty and
    // the handler publishes no error. With no reason in the store, the sheet falls back to its own
    // sentence.
    refuseSession = QString();
    press(u"signin.password.submit"_s);
    EXPECT_EQ(sheet->sheetError(), u"Couldn't finish signing in on this computer. Please try again."_s);
    EXPECT_TRUE(sheet->isVisible());
}

// Checks the normaliser by itself, then the phone form, whose single submit button first asks for
// a code and then verifies it.
TEST_F(SignInSheetTest, phoneNumbersTypedWithSpacingAreSentAsOneNumber)
{
    // Spaces, dots, parentheses and hyphens are dropped, and so are the no-break space U+00A0, the
    // non-breaking hyphen U+2011 and the en dash U+2013 that pasted numbers may carry. The leading
    // plus is kept.
    const struct
    {
        QString typed;
        QString sent;
    } cases[] = {
        { u"+15551234567"_s, u"+15551234567"_s },
        { u"+1 555 123 4567"_s, u"+15551234567"_s },
        { u" +1 (555) 123-4567 "_s, u"+15551234567"_s },
        { u"+1.555.123.4567"_s, u"+15551234567"_s },
        { u"+1\u00A0555\u2011123\u20134567"_s, u"+15551234567"_s },
        { u"+44 20 7946 0958"_s, u"+442079460958"_s },
    };
    for (const auto &test : cases)
        EXPECT_EQ(AccountFacade::normalizedPhoneNumber(test.typed), test.sent) << test.typed.toStdString();

    open(false, true);
    sheet->setMethod(SignInSheet::Method::phone);
    EXPECT_FALSE(shown(u"signin.phone.code"_s));
    refusal = u"SMS is not available for this number."_s;
    type(u"signin.phone.number"_s, u"+1 (555) 123-4567"_s);
    press(u"signin.phone.submit"_s);
    EXPECT_EQ(sheet->sheetError(), u"SMS is not available for this number."_s);
    // A refused start must leave the number editable so that it can be corrected; the field is
    // locked only once a code has been sent.
    EXPECT_TRUE(line(u"signin.phone.number"_s)->isEnabled());
    EXPECT_FALSE(sheet->phoneCodeSent());

    refusal.reset();
    press(u"signin.phone.submit"_s);
    EXPECT_EQ(calls.back().body.value(u"phone"_s), u"+15551234567"_s);
    EXPECT_TRUE(sheet->phoneCodeSent());
    EXPECT_FALSE(line(u"signin.phone.number"_s)->isEnabled());
    EXPECT_TRUE(shown(u"signin.phone.back"_s));
    EXPECT_FALSE(sheet->sheetError()) << "a step that starts clears the line";
    // The same button now verifies, so it waits for a code instead of a number.
    EXPECT_FALSE(button(u"signin.phone.submit"_s)->isEnabled());
    type(u"signin.phone.code"_s, u"4321"_s);
    press(u"signin.phone.submit"_s);
    EXPECT_EQ(calls.back().path, u"/auth/phone/verify"_s);
    EXPECT_EQ(calls.back().body.value(u"who"_s), u"+15551234567"_s);
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(SignInSheetTest, theSettingsDecideWhatIsOfferedAndTheUserDecidesTheWording)
{
    open(false, false);
    EXPECT_FALSE(shown(u"signin.apple"_s));
    EXPECT_FALSE(shown(u"signin.google"_s));
    EXPECT_EQ(sheet->findChild<PillTabStrip *>(u"signin.method"_s)->pills().size(), 2);
    EXPECT_EQ(sheet->findChild<QLabel *>(u"signin.title"_s)->text(), u"Sign up"_s);
    // A method that is not offered is ignored, so the sheet stays on the code method rather than
    // on a step the tab strip cannot select.
    sheet->setMethod(SignInSheet::Method::phone);
    EXPECT_EQ(sheet->method(), SignInSheet::Method::code);
    sheet->setMethod(SignInSheet::Method::password);
    EXPECT_EQ(button(u"signin.password.submit"_s)->text(), u"Create account"_s);

    open(true, true, u"ana@northwind.io"_s);
    EXPECT_TRUE(shown(u"signin.apple"_s));
    EXPECT_EQ(button(u"signin.apple"_s)->text(), u"Sign in with Apple"_s);
    EXPECT_EQ(sheet->findChild<PillTabStrip *>(u"signin.method"_s)->pills().size(), 3);
    EXPECT_EQ(sheet->findChild<QLabel *>(u"signin.title"_s)->text(), u"Sign in"_s);
    sheet->setMethod(SignInSheet::Method::password);
    EXPECT_EQ(button(u"signin.password.submit"_s)->text(), u"Sign in"_s);

    EXPECT_EQ(SignInSheet::greeting(true, u"ana@northwind.io"_s), u"Welcome back — ana@northwind.io."_s);
    EXPECT_EQ(SignInSheet::greeting(true, std::nullopt), u"Welcome back."_s);
    // With false as the first argument the address is left out, even though one is passed.
    EXPECT_FALSE(SignInSheet::greeting(false, u"ana@northwind.io"_s).contains(u"ana"_s));

    // An error published elsewhere while the sheet is open shows in its line.
    Seam::setLastError(*store, u"Session expired — sign in again"_s);
    turn();
    EXPECT_EQ(sheet->sheetError(), u"Session expired — sign in again"_s);
}

} // namespace VELMORA_UNITY_ID
