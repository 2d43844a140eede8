#pragma once

#include <QDialog>
#include <QPointer>

#include <optional>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace velmora {

class AccountFacade;
class PillTabStrip;
class Presentation;
class StyledButton;
class ThemedLabel;

// The modal sheet that signs in to a Brindove account or creates one: a code by e-mail (the
// default), a password, a code by SMS when phone sign-in is on, and Apple and Google as the
// settings offer them. It keeps only what the user typed; the steps run in the store and go on
// when the sheet closes. It closes itself once an account session is installed.
class SignInSheet final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SignInSheet)

public:
    static constexpr int sheetWidth = 420;
    enum class Method { code, password, phone };

    // `knownEmail` only changes the greeting; `isReturning` replaces the stored hint.
    explicit SignInSheet(Presentation &presentation, const std::optional<QString> &knownEmail = std::nullopt,
        std::optional<bool> isReturning = std::nullopt,
        const std::optional<QString> &initialProviderError = std::nullopt, QWidget *parent = nullptr);
    ~SignInSheet() override;

    static QString greeting(bool returning, const std::optional<QString> &email);

    // What the sheet shows, for tests and the gallery.
    Method method() const { return m_method; }
    void setMethod(Method method);
    // The error line's text; none when it is hidden.
    std::optional<QString> sheetError() const;
    bool returning() const;
    bool phoneCodeSent() const { return m_phoneCodeSent; }
    bool working() const { return m_working; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildProviders();
    QWidget *buildCodeFlow();
    QWidget *buildPasswordFlow();
    QWidget *buildPhoneFlow();
    QLineEdit *field(
        QWidget *parent, const QString &prompt, const QString &identifier, const QString &name, bool secure = false);

    void setEmail(const QString &email);
    void setCode(const QString &code);
    void sendCode();
    void verifyCode();
    void runPassword();
    void runPhone();
    // The sheet's own step: busy until `done` comes back; an error shows in the line.
    void stepStarted();
    void stepFinished(bool applied, const QString &error);
    void setProviderError(const std::optional<QString> &error);
    void follow();

    Presentation &m_presentation;
    AccountFacade &m_account;
    std::optional<QString> m_seededKnownEmail;
    std::optional<bool> m_seededReturning;
    QString m_email;
    QString m_code;
    Method m_method = Method::code;
    QString m_password;
    bool m_registering = false;
    QString m_phone;
    bool m_phoneCodeSent = false;
    bool m_working = false;
    std::optional<QString> m_providerError;

    ThemedLabel *m_title = nullptr;
    QWidget *m_titleSymbol = nullptr;
    ThemedLabel *m_greeting = nullptr;
    QWidget *m_duringCall = nullptr;
    ThemedLabel *m_error = nullptr;
    QWidget *m_providers = nullptr;
    StyledButton *m_apple = nullptr;
    StyledButton *m_google = nullptr;
    PillTabStrip *m_picker = nullptr;
    QWidget *m_codeFlow = nullptr;
    QWidget *m_codeEntry = nullptr;
    QWidget *m_codeStep = nullptr;
    QLineEdit *m_codeEmail = nullptr;
    StyledButton *m_sendCode = nullptr;
    ThemedLabel *m_codeSentTo = nullptr;
    QLineEdit *m_codeField = nullptr;
    StyledButton *m_verifyCode = nullptr;
    QWidget *m_passwordFlow = nullptr;
    QLineEdit *m_passwordEmail = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QCheckBox *m_registeringBox = nullptr;
    StyledButton *m_passwordMain = nullptr;
    QWidget *m_phoneFlow = nullptr;
    QLineEdit *m_phoneField = nullptr;
    QWidget *m_smsCodeBox = nullptr;
    QLineEdit *m_smsCodeField = nullptr;
    StyledButton *m_phoneBack = nullptr;
    StyledButton *m_phoneMain = nullptr;
};

} // namespace velmora
