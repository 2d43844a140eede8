/*
 * Runs account sign-in in one dialog: provider buttons on top, then a picker that switches between
 * email code, password and, where enabled, phone. What is typed is kept in plain members, and
 * follow() turns those and the facades' state into visible, enabled and labelled widgets. Provider
 * and email-code steps report back through facade signals, while password and phone steps take
 * callbacks and use the sheet's own working flag. No step closes the sheet itself; it is accepted
 * once a session change finds the account signed in.
 */
#include "Views/SignInSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/PillTabStrip.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/AccountFacade.h"
#include "Presentation/NoticesFacade.h"
#include "Presentation/Presentation.h"
#include "Presentation/RecordingFacade.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr int signInFieldHeight = 38;
const QString signInEmailPlaceholder = u"you@company.com"_s;

// The picker's methods: tag (the identifiers' last part) and label.
struct SignInMethodName
{
    SignInSheet::Method method;
    QString tag;
    QString label;
};

// Returns a reference into a static table, so it stays valid after the call. A value that matches
// no row falls back to the first, the email code.
const SignInMethodName &signInMethodName(SignInSheet::Method method)
{
    static const SignInMethodName names[] = {
        { SignInSheet::Method::code, u"code"_s, u"Email code"_s },
        { SignInSheet::Method::password, u"password"_s, u"Password"_s },
        { SignInSheet::Method::phone, u"phone"_s, u"Phone"_s },
    };
    for (const SignInMethodName &name : names)
        if (name.method == method)
            return name;
    return names[0];
}

// A 1-point rule in the hairline colour that takes the width it is given.
class SignInRule final : public QWidget
{
public:
    explicit SignInRule(QWidget *parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::hairline.resolve(this));
    }
};

// Plain text matters because some of these labels carry an address or an error message: characters
// that look like markup are shown as they are instead of being interpreted.
ThemedLabel *signInWrappingLabel(const QString &text, const FontToken &font, DynamicColor colour, QWidget *parent)
{
    auto *label = new ThemedLabel(text, font, colour, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The row has no parent yet; the caller must add it to another layout, which then owns it.
QHBoxLayout *signInRow()
{
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Space::s);
    return layout;
}

// Constructing the layout on `owner` also installs it there. field() and the casts to QVBoxLayout
// in the flows rely on that.
QVBoxLayout *signInColumn(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The optional arguments outrank what the account facade reports. The window title, the header and
// the Apple button's label are settled once, here, from returning(); follow() does not rewrite
// them.
SignInSheet::SignInSheet(Presentation &presentation, const std::optional<QString> &knownEmail,
    std::optional<bool> isReturning, const std::optional<QString> &initialProviderError, QWidget *parent)
    : QDialog(parent)
    , m_presentation(presentation)
    , m_account(presentation.account())
    , m_seededKnownEmail(knownEmail)
    , m_seededReturning(isReturning)
    , m_providerError(initialProviderError)
{
    setObjectName(u"account.signIn"_s);
    setWindowTitle(returning() ? u"Sign in"_s : u"Sign up"_s);
    setAccessibleName(u"Sign in to Brindove"_s);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    layout->setSpacing(Space::l);
    layout->addWidget(buildHeader());
    m_error = signInWrappingLabel(QString(), Typo::caption, Theme::recordRed, this);
    m_error->setObjectName(u"signin.error"_s);
    m_error->setAccessibleName(u"Sign-in error"_s);
    layout->addWidget(m_error);
    layout->addWidget(buildProviders());

    // Methods travel through the strip as ints and are cast back in its callbacks. Whether there
    // is a phone pill is decided once, at construction.
    QList<QVariant> methods { QVariant::fromValue(int(Method::code)), QVariant::fromValue(int(Method::password)) };
    if (m_account.phoneSignInEnabled())
        methods.append(QVariant::fromValue(int(Method::phone)));
    m_picker = new PillTabStrip(
        methods, QVariant::fromValue(int(m_method)),
        [](const QVariant &tab) { return signInMethodName(Method(tab.toInt())).label; }, std::nullopt,
        [](const QVariant &tab) -> QString { return u"signin.method."_s + signInMethodName(Method(tab.toInt())).tag; },
        QString(), this);
    m_picker->setObjectName(u"signin.method"_s);
    connect(m_picker, &PillTabStrip::selectionChanged, this,
        [this](const QVariant &selection) { setMethod(Method(selection.toInt())); });
    layout->addWidget(m_picker, 0, Qt::AlignLeft);

    layout->addWidget(buildCodeFlow());
    layout->addWidget(buildPasswordFlow());
    // The phone flow is built even when the picker does not offer it, because follow() touches its
    // widgets regardless.
    layout->addWidget(buildPhoneFlow());
    layout->addStretch(1);
    // The member is set directly because the box starts unchecked, and setChecked(false) would
    // then emit nothing. For a new user setChecked(true) does emit toggled, whose handler runs
    // follow(), so these lines must stay below the build calls that create the widgets it uses.
    m_registering = !returning();
    m_registeringBox->setChecked(m_registering);

    // A connected session closes the sheet, whichever method installed it.
    connect(&m_account, &AccountFacade::sessionEpochChanged, this, [this] {
        // The signal alone does not say that a session exists, so the account is asked before the
        // sheet closes.
        if (m_account.signedIn())
            accept();
    });
    // Every error the store publishes while the sheet is open shows in its line.
    connect(&m_presentation.notices(), &NoticesFacade::lastErrorChanged, this, [this] {
        // An emptied store error is ignored, so the message stays in the sheet until something
        // else replaces or clears it, such as stepStarted().
        const QString error = m_presentation.notices().lastError();
        if (!error.isEmpty())
            setProviderError(error);
    });
    // The braced list needs one common type, so a signal added to it must have the same signature
    // as the others.
    for (const auto signal : { &AccountFacade::authWorkingChanged, &AccountFacade::pendingAuthEmailChanged,
             &AccountFacade::googleSignInAvailableChanged })
        connect(&m_account, signal, this, &SignInSheet::follow);
    connect(&m_presentation.recording(), &RecordingFacade::isLiveChanged, this, &SignInSheet::follow);
    follow();
}

SignInSheet::~SignInSheet() = default;

// A missing and an empty address both give "Welcome back."; otherwise the address follows a dash
// before the full stop. A new user's line ignores the address.
QString SignInSheet::greeting(bool returning, const std::optional<QString> &email)
{
    if (!returning)
        return u"New here? Sign up once — this same box signs you in later."_s;
    QString line = u"Welcome back"_s;
    if (email && !email->isEmpty())
        line += u" — "_s + *email;
    return line + u"."_s;
}

bool SignInSheet::returning() const
{
    // A seeded value wins even when it is false. Without one the account is asked on each call, so
    // the answer can change while the sheet is open.
    return m_seededReturning.value_or(m_account.returningUser());
}

std::optional<QString> SignInSheet::sheetError() const
{
    // An empty message counts as no error. m_providerError keeps the text as it arrived, and the
    // wording for display is derived here on each read.
    if (!m_providerError || m_providerError->isEmpty())
        return std::nullopt;
    return AccountFacade::shownSignInError(*m_providerError);
}

QWidget *SignInSheet::buildHeader()
{
    auto *header = new QWidget(this);
    auto *layout = signInColumn(header, 2);
    auto *titleRow = signInRow();
    const bool isReturning = returning();
    m_titleSymbol = new SymbolView(
        isReturning ? u"person.crop.circle"_s : u"person.crop.circle.badge.plus"_s, 20, Theme::ink, header);
    m_title = new ThemedLabel(isReturning ? u"Sign in"_s : u"Sign up"_s, Typo::title, Theme::ink, header);
    m_title->setObjectName(u"signin.title"_s);
    titleRow->addWidget(m_titleSymbol);
    titleRow->addWidget(m_title);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);
    // A seeded address is preferred even when it is empty, in which case greeting() leaves it out.
    const std::optional<QString> email = m_seededKnownEmail ? m_seededKnownEmail : m_account.knownAccountEmail();
    m_greeting = signInWrappingLabel(greeting(isReturning, email), Typo::caption, Theme::inkSecondary, header);
    m_greeting->setObjectName(u"signin.greeting"_s);
    layout->addWidget(m_greeting);

    // Built in every case and toggled by follow(), so the note appears or goes when a call starts
    // or ends with the sheet open.
    m_duringCall = new QWidget(header);
    m_duringCall->setObjectName(u"signin.during-call"_s);
    m_duringCall->setAccessibleName(u"Your call keeps recording — this never stops it."_s);
    auto *callRow = new QHBoxLayout(m_duringCall);
    callRow->setContentsMargins(0, 4, 0, 0);
    callRow->setSpacing(4);
    callRow->addWidget(new SymbolView(u"record.circle"_s, 11, Theme::inkSecondary, m_duringCall));
    callRow->addWidget(new ThemedLabel(u"Your call keeps recording — this never stops it."_s, Typo::caption,
                           Theme::inkSecondary, m_duringCall),
        1);
    layout->addWidget(m_duringCall);
    return header;
}

QWidget *SignInSheet::buildProviders()
{
    m_providers = new QWidget(this);
    auto *layout = signInColumn(m_providers, Space::l);
    auto *buttons = new QWidget(m_providers);
    auto *stack = signInColumn(buttons, Space::s);

    const QString appleLabel = (returning() ? u"Sign in"_s : u"Sign up"_s) + u" with Apple"_s;
    m_apple = new StyledButton(PrimaryButtonStyle {}, appleLabel, u"signin.apple"_s, buttons);
    // The icon theme has no Apple mark: the label alone.
    m_apple->setLabelParts(StyledButton::LabelParts { .font = FontToken { 13, QFont::DemiBold } });
    m_apple->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The Google button uses the same sum, so the two have equal minimum heights: a line height of
    // 17 gives 33. The 16 equals the 8 above and 8 below in the Google button's inner row.
    m_apple->setMinimumHeight(QFontMetrics(Typo::font(Typo::callout)).height() + 16);
    connect(m_apple, &QAbstractButton::clicked, &m_account, &AccountFacade::signInWithApple);
    stack->addWidget(m_apple);

    // The button's own label is empty because its content is the nested row of labels below.
    // follow() finds the second label by its object name, so that name must match there, and sets
    // the accessible name that the empty label cannot provide.
    m_google = new StyledButton(QuietButtonStyle { .prominent = true }, QString(), u"signin.google"_s, buttons);
    m_google->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_google->setMinimumHeight(QFontMetrics(Typo::font(Typo::callout)).height() + 16);
    auto *googleRow = new QHBoxLayout(m_google);
    googleRow->setContentsMargins(Space::m, 8, Space::m, 8);
    googleRow->setSpacing(Space::s);
    googleRow->addStretch(1);
    auto *letter
        = new ThemedLabel(u"G"_s, FontToken { 13, QFont::Bold, FontToken::Design::rounded }, Theme::ink, m_google);
    auto *googleText = new ThemedLabel(QString(), FontToken { 13, QFont::DemiBold }, Theme::ink, m_google);
    googleText->setObjectName(u"signin.google.label"_s);
    for (QWidget *part : { static_cast<QWidget *>(letter), static_cast<QWidget *>(googleText) }) {
        // The labels cover part of the button; letting the mouse through means that a click on the
        // text still presses it.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        googleRow->addWidget(part);
    }
    googleRow->addStretch(1);
    connect(m_google, &QAbstractButton::clicked, &m_account, &AccountFacade::signInWithGoogle);
    stack->addWidget(m_google);

    auto *caption = signInWrappingLabel(u"Account login is separate from Connect Google Calendar in Connected Apps."_s,
        Typo::caption, Theme::inkTertiary, buttons);
    caption->setAlignment(Qt::AlignHCenter);
    stack->addWidget(caption);
    layout->addWidget(buttons);

    auto *divider = signInRow();
    divider->addWidget(new SignInRule(m_providers), 1, Qt::AlignVCenter);
    divider->addWidget(new ThemedLabel(u"or"_s, Typo::caption, Theme::inkTertiary, m_providers));
    divider->addWidget(new SignInRule(m_providers), 1, Qt::AlignVCenter);
    layout->addLayout(divider);
    return m_providers;
}

// Adds the field to the layout `parent` already has, so signInColumn() must have run on it first.
// The inner line edit is returned rather than the box, since the flows connect to its signals and
// follow() compares its text.
QLineEdit *SignInSheet::field(
    QWidget *parent, const QString &prompt, const QString &identifier, const QString &name, bool secure)
{
    auto *box
        = new SettingsTextField(prompt, Typo::callout, Theme::surface, signInFieldHeight, identifier, name, parent);
    if (secure)
        box->lineEdit()->setEchoMode(QLineEdit::Password);
    parent->layout()->addWidget(box);
    return box->lineEdit();
}

// Builds both steps, address entry and code entry, side by side in one column. follow() shows one
// of them, depending on whether the account has a pending address.
QWidget *SignInSheet::buildCodeFlow()
{
    // Its steps sit directly in the sheet's signInColumn: the same spacing as the sheet's.
    m_codeFlow = new QWidget(this);
    auto *flow = signInColumn(m_codeFlow, Space::l);

    m_codeEntry = new QWidget(m_codeFlow);
    signInColumn(m_codeEntry, Space::l);
    m_codeEntry->layout()->addWidget(signInWrappingLabel(
        u"We'll email you a 6-digit code — no password."_s, Typo::callout, Theme::inkSecondary, m_codeEntry));
    m_codeEmail = field(m_codeEntry, signInEmailPlaceholder, u"signin.code.email"_s, u"Email"_s);
    connect(m_codeEmail, &QLineEdit::textChanged, this, &SignInSheet::setEmail);
    // Return obeys the button's enabled state, so the key cannot start a request that the button
    // would refuse. m_sendCode is assigned further down, which is fine because the lambda reads it
    // when the key is pressed.
    connect(m_codeEmail, &QLineEdit::returnPressed, this, [this] {
        if (m_sendCode->isEnabled())
            sendCode();
    });
    auto *entryRow = signInRow();
    entryRow->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"signin.code.cancel"_s, m_codeEntry);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    entryRow->addWidget(cancel);
    m_sendCode = new StyledButton(PrimaryButtonStyle {}, u"Send code"_s, u"signin.code.send"_s, m_codeEntry);
    connect(m_sendCode, &QAbstractButton::clicked, this, &SignInSheet::sendCode);
    entryRow->addWidget(m_sendCode);
    // signInColumn() installed a QVBoxLayout, so the cast holds; it is needed because QLayout
    // itself has no public addLayout().
    static_cast<QVBoxLayout *>(m_codeEntry->layout())->addLayout(entryRow);
    flow->addWidget(m_codeEntry);

    m_codeStep = new QWidget(m_codeFlow);
    signInColumn(m_codeStep, Space::l);
    m_codeSentTo = signInWrappingLabel(QString(), Typo::callout, Theme::inkSecondary, m_codeStep);
    m_codeSentTo->setObjectName(u"signin.code.sentTo"_s);
    m_codeStep->layout()->addWidget(m_codeSentTo);
    m_codeField = field(m_codeStep, u"123456"_s, u"signin.code.code"_s, u"Code"_s);
    connect(m_codeField, &QLineEdit::textChanged, this, &SignInSheet::setCode);
    connect(m_codeField, &QLineEdit::returnPressed, this, [this] {
        if (m_verifyCode->isEnabled())
            verifyCode();
    });
    auto *stepRow = signInRow();
    auto *back = new StyledButton(QuietButtonStyle {}, u"Back"_s, u"signin.code.back"_s, m_codeStep);
    // There is no step flag to reset here: the entry step returns once the account's pending
    // address is empty. Clearing the code keeps old digits out of the next attempt.
    connect(back, &QAbstractButton::clicked, this, [this] {
        m_account.cancelPendingCode();
        setCode(QString());
    });
    stepRow->addWidget(back);
    stepRow->addStretch(1);
    m_verifyCode = new StyledButton(PrimaryButtonStyle {}, u"Verify"_s, u"signin.code.verify"_s, m_codeStep);
    connect(m_verifyCode, &QAbstractButton::clicked, this, &SignInSheet::verifyCode);
    stepRow->addWidget(m_verifyCode);
    static_cast<QVBoxLayout *>(m_codeStep->layout())->addLayout(stepRow);
    flow->addWidget(m_codeStep);
    return m_codeFlow;
}

QWidget *SignInSheet::buildPasswordFlow()
{
    m_passwordFlow = new QWidget(this);
    auto *flow = signInColumn(m_passwordFlow, Space::m);
    // Shares m_email with the code flow's field, so an address typed in one flow is already there
    // after switching to the other.
    m_passwordEmail = field(m_passwordFlow, signInEmailPlaceholder, u"signin.password.email"_s, u"Email"_s);
    connect(m_passwordEmail, &QLineEdit::textChanged, this, &SignInSheet::setEmail);
    m_passwordField
        = field(m_passwordFlow, u"password (min 8 characters)"_s, u"signin.password.password"_s, u"Password"_s, true);
    connect(m_passwordField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_password = text;
        follow();
    });
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] {
        if (m_passwordMain->isEnabled())
            runPassword();
    });
    m_registeringBox = new QCheckBox(u"I don't have an account yet"_s, m_passwordFlow);
    m_registeringBox->setObjectName(u"signin.password.register"_s);
    m_registeringBox->setFont(Typo::font(Typo::caption));
    // Also runs when setMethod() changes the box from code, which keeps m_registering equal to
    // what the box shows.
    connect(m_registeringBox, &QCheckBox::toggled, this, [this](bool on) {
        m_registering = on;
        follow();
    });
    flow->addWidget(m_registeringBox);
    auto *buttons = signInRow();
    buttons->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"signin.password.cancel"_s, m_passwordFlow);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_passwordMain = new StyledButton(PrimaryButtonStyle {}, u"Sign in"_s, u"signin.password.submit"_s, m_passwordFlow);
    connect(m_passwordMain, &QAbstractButton::clicked, this, &SignInSheet::runPassword);
    buttons->addWidget(m_passwordMain);
    flow->addLayout(buttons);
    return m_passwordFlow;
}

QWidget *SignInSheet::buildPhoneFlow()
{
    m_phoneFlow = new QWidget(this);
    auto *flow = signInColumn(m_phoneFlow, Space::m);
    m_phoneField = field(m_phoneFlow, u"+15551234567"_s, u"signin.phone.number"_s, u"Phone number"_s);
    connect(m_phoneField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_phone = text;
        follow();
    });
    // The field gets a box of its own so that follow() can hide it as a whole until a code has
    // been sent.
    m_smsCodeBox = new QWidget(m_phoneFlow);
    signInColumn(m_smsCodeBox, 0);
    m_smsCodeField = field(m_smsCodeBox, u"SMS code"_s, u"signin.phone.code"_s, u"SMS code"_s);
    connect(m_smsCodeField, &QLineEdit::textChanged, this, &SignInSheet::setCode);
    connect(m_smsCodeField, &QLineEdit::returnPressed, this, [this] {
        if (m_phoneMain->isEnabled())
            runPhone();
    });
    flow->addWidget(m_smsCodeBox);
    auto *buttons = signInRow();
    m_phoneBack = new StyledButton(QuietButtonStyle {}, u"Back"_s, u"signin.phone.back"_s, m_phoneFlow);
    // Going back is purely local: the account is not called, and the number stays in its field,
    // which follow() makes editable again.
    connect(m_phoneBack, &QAbstractButton::clicked, this, [this] {
        m_phoneCodeSent = false;
        setCode(QString());
    });
    buttons->addWidget(m_phoneBack);
    buttons->addStretch(1);
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"signin.phone.cancel"_s, m_phoneFlow);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_phoneMain = new StyledButton(PrimaryButtonStyle {}, u"Send SMS code"_s, u"signin.phone.submit"_s, m_phoneFlow);
    connect(m_phoneMain, &QAbstractButton::clicked, this, &SignInSheet::runPhone);
    buttons->addWidget(m_phoneMain);
    flow->addLayout(buttons);
    return m_phoneFlow;
}

void SignInSheet::setMethod(Method method)
{
    // The phone method can be asked for without a pill to press, so the facade's setting is
    // checked again and the email code takes its place.
    if (method == Method::phone && !m_account.phoneSignInEnabled())
        method = Method::code;
    // Must be worked out before m_method is overwritten. Selecting the password method again while
    // it is shown gives false, so a choice the user made in the box is kept.
    const bool enteringPassword = method == Method::password && m_method != Method::password;
    m_method = method;
    // Brings the strip in line when the method came from code or was replaced by the fallback
    // above.
    m_picker->setSelection(QVariant::fromValue(int(method)));
    // Each time the password flow appears, a first-time user starts in account creation.
    if (enteringPassword)
        m_registeringBox->setChecked(!returning());
    follow();
}

void SignInSheet::setEmail(const QString &email)
{
    m_email = email;
    follow();
}

void SignInSheet::setCode(const QString &code)
{
    m_code = code;
    follow();
}

// The email-code steps do not use stepStarted(): their progress is the facade's authWorking, and
// their errors arrive through the notices.
void SignInSheet::sendCode()
{
    m_account.requestSignInCode(m_email);
}

void SignInSheet::verifyCode()
{
    m_account.verifySignIn(m_code);
}

// Clears the previous message so that it does not stand beside a new attempt. m_working disables
// both the password and the phone button, so the two kinds of step cannot overlap.
void SignInSheet::stepStarted()
{
    m_working = true;
    m_providerError.reset();
    follow();
}

// The outcome flag is unused because a successful sign-in closes the sheet through the session
// signal. An empty error does not clear m_providerError, so a message the store published during
// the step stays visible.
void SignInSheet::stepFinished(bool, const QString &error)
{
    if (!error.isEmpty())
        m_providerError = error;
    m_working = false;
    follow();
}

void SignInSheet::runPassword()
{
    // Has to come before the request: if the callback ran inside the call, a later stepStarted()
    // would set m_working again with nothing left to reset it.
    stepStarted();
    // The sheet may be closed and deleted while the request is running; the guarded pointer is
    // then null and the late answer is dropped.
    QPointer<SignInSheet> self(this);
    m_account.signInWithPassword(m_email, m_password, m_registering, [self](bool applied, const QString &error) {
        if (self)
            self->stepFinished(applied, error);
    });
}

// One button drives two requests. The first press asks for a code, and once m_phoneCodeSent is set
// the next press verifies the number together with the code.
void SignInSheet::runPhone()
{
    QPointer<SignInSheet> self(this);
    stepStarted();
    if (!m_phoneCodeSent) {
        m_account.requestPhoneCode(m_phone, [self](const QString &error) {
            if (!self)
                return;
            // After a failure the flag stays false, so the number remains editable and the button
            // asks for a code again.
            if (error.isEmpty()) {
                self->m_phoneCodeSent = true;
                // The number shows as it was sent.
                self->m_phone = AccountFacade::normalizedPhoneNumber(self->m_phone);
            }
            // Comes after the changes above, because its follow() call is what writes them to the
            // widgets. The false says that nobody is signed in yet.
            self->stepFinished(false, error);
        });
        return;
    }
    m_account.verifyPhone(m_phone, m_code, [self](bool applied, const QString &error) {
        if (self)
            self->stepFinished(applied, error);
    });
}

// Passing no value clears the line; an empty string has the same visible effect through
// sheetError().
void SignInSheet::setProviderError(const std::optional<QString> &error)
{
    m_providerError = error;
    follow();
}

// Derives the changing parts of the sheet from current state, so it can be called at any time
// after construction and any number of times. It can also re-enter itself, when writing a field's
// text emits textChanged.
void SignInSheet::follow()
{
    const bool authWorking = m_account.authWorking();
    const bool isReturning = returning();
    m_duringCall->setVisible(m_presentation.recording().isLive());

    const std::optional<QString> error = sheetError();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));

    const bool social = m_account.socialSignInEnabled();
    const bool google = m_account.googleSignInAvailable();
    // Without any provider the whole block goes, including the caption and the "or" divider.
    m_providers->setVisible(social || google);
    m_apple->setVisible(social);
    // Only Apple is disabled during a running sign-in. The Google button stays enabled and is
    // relabelled, since pressing it again starts over.
    m_apple->setEnabled(!authWorking);
    m_google->setVisible(google);
    const QString googleText = authWorking ? u"Restart Google sign-in"_s : u"Continue with Google"_s;
    m_google->setAccessibleName(googleText);
    if (auto *label = m_google->findChild<ThemedLabel *>(u"signin.google.label"_s))
        label->setText(googleText);
    m_google->setToolTip(authWorking ? u"A sign-in window is already open — click to start over"_s
            : isReturning            ? u"Sign in to your Brindove account with Google"_s
                                     : u"Create your Brindove account with Google"_s);

    m_codeFlow->setVisible(m_method == Method::code);
    m_passwordFlow->setVisible(m_method == Method::password);
    m_phoneFlow->setVisible(m_method == Method::phone);

    // The e-mail code flow follows the store's pending address.
    const QString pending = m_account.pendingAuthEmail();
    m_codeEntry->setVisible(pending.isEmpty());
    m_codeStep->setVisible(!pending.isEmpty());
    m_codeSentTo->setText(u"Enter the code sent to "_s + pending + u"."_s);
    // The comparison ends the recursion. Typing "a" in one field sets m_email; the other field
    // differs and gets setText(), which re-enters through setEmail(), and that inner pass finds
    // both equal. It also spares the field being typed in a rewrite that would move its cursor.
    for (QLineEdit *line : { m_codeEmail, m_passwordEmail })
        if (line->text() != m_email)
            line->setText(m_email);
    // Mirrored in the same way through setCode(), so the email and SMS code fields hold the same
    // text.
    for (QLineEdit *line : { m_codeField, m_smsCodeField })
        if (line->text() != m_code)
            line->setText(m_code);
    m_sendCode->setText(authWorking ? u"Sending…"_s : u"Send code"_s);
    m_sendCode->setEnabled(!authWorking && !text::isBlank(m_email));
    m_verifyCode->setText(authWorking ? u"Verifying…"_s : u"Verify"_s);
    m_verifyCode->setEnabled(!authWorking && !text::isBlank(m_code));

    m_passwordMain->setText(m_working ? u"Working…"_s : m_registering ? u"Create account"_s : u"Sign in"_s);
    // The minimum of 8 applies to signing in as well as to creating an account: a count of 7 keeps
    // the button off.
    m_passwordMain->setEnabled(!m_working && !m_email.isEmpty() && text::characterCount(m_password) >= 8);

    if (m_phoneField->text() != m_phone)
        m_phoneField->setText(m_phone);
    // Locked after sending, so the number passed to verifyPhone() is the one the code was
    // requested for. Back unlocks it.
    m_phoneField->setEnabled(!m_phoneCodeSent);
    m_smsCodeBox->setVisible(m_phoneCodeSent);
    m_phoneBack->setVisible(m_phoneCodeSent);
    m_phoneMain->setText(m_working ? u"Working…"_s : m_phoneCodeSent ? u"Verify"_s : u"Send SMS code"_s);
    // The code matters only in the second step: with a number and no code the button is on before
    // sending and off afterwards until something is typed.
    m_phoneMain->setEnabled(!m_working && !m_phone.isEmpty() && !(m_phoneCodeSent && m_code.isEmpty()));

    // Comes last because the texts and the visible parts set above determine how much room the
    // content needs.
    fitSheetToWidth(this, sheetWidth);
}

void SignInSheet::showEvent(QShowEvent *event)
{
    // The stored account address fills an empty e-mail once the sheet shows.
    if (m_email.isEmpty())
        if (const std::optional<QString> known = m_account.knownAccountEmail())
            m_email = *known;
    // Passing the current method does not count as entering the password flow, so the box keeps
    // its state. The call ends in follow(), which puts the address filled in above into both email
    // fields before the base class handles the event.
    setMethod(m_method);
    QDialog::showEvent(event);
}

void SignInSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

} // namespace velmora

#include "moc_SignInSheet.cpp"
