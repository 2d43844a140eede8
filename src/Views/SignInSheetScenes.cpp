/*
 * Builds ready-made states of the sign-in sheet, wrapping the sheet in a widget that also owns the
 * sample data behind it. A scene picks the sample's options, then moves the sheet on by calling
 * the sample, switching the method, or typing into and clicking child widgets found by object
 * name. The host runs pending events after such steps, so the sheet has caught up before the
 * caller gets the widget.
 */
#include "Views/SignInSheetScenes.h"

#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Presentation/SignInSample.h"
#include "Views/SignInSheet.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <variant>

using namespace Qt::StringLiterals;

namespace velmora::SignInSheetScenes {

namespace {

// The sheet laid into a host that owns its sample; the sheet goes before the sample.
class SheetHost final : public QWidget
{
public:
    using Sample = std::variant<std::unique_ptr<SignInSample>, std::unique_ptr<SampleCall>>;

    explicit SheetHost(Sample sample)
        : m_sample(std::move(sample))
    {
        // Both alternatives offer presentation(), so one generic visitor serves either. The
        // reference stays valid because m_sample already owns the object.
        Presentation &presentation
            = std::visit([](auto &owned) -> Presentation & { return owned->presentation(); }, m_sample);
        m_sheet = new SignInSheet(presentation, std::nullopt, std::nullopt, std::nullopt, this);
        // A QDialog is a window even when it has a parent; Qt::Widget makes it a plain child that
        // the layout can place. Changing the flags hides the widget, hence the explicit show()
        // below.
        m_sheet->setWindowFlags(Qt::Widget);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_sheet);
        m_sheet->show();
        settle();
    }
    // Left to QWidget, the sheet would be deleted as a child after m_sample is gone, while it
    // still holds references into the sample's presentation.
    ~SheetHost() override { delete m_sheet; }

    SignInSheet &sheet() const { return *m_sheet; }
    // Valid only for hosts made through host(); std::get throws when the variant holds a
    // SampleCall.
    SignInSample &signInSample() const { return *std::get<std::unique_ptr<SignInSample>>(m_sample); }

    // The identifier must be the object name of a QLineEdit inside the sheet, as the result is
    // used without a null check. Nothing is settled here, so several fields can be filled before
    // one settle() or press().
    void type(const QString &identifier, const QString &text)
    {
        m_sheet->findChild<QLineEdit *>(identifier)->setText(text);
    }
    // click() does nothing on a disabled button, so fill in what the step needs first.
    void press(const QString &identifier)
    {
        m_sheet->findChild<QAbstractButton *>(identifier)->click();
        settle();
    }
    // The second pass gives work queued during the first a chance to run before adjustSize()
    // measures the result.
    void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        adjustSize();
    }

private:
    Sample m_sample;
    SignInSheet *m_sheet = nullptr;
};

std::unique_ptr<SheetHost> host(SignInSample::Options options)
{
    return std::make_unique<SheetHost>(std::make_unique<SignInSample>(options));
}

} // namespace

std::unique_ptr<QWidget> codeEntry()
{
    return host({ .returning = true, .social = true, .phone = true });
}

std::unique_ptr<QWidget> codeSent()
{
    auto view = host({ .returning = true, .social = true });
    view->signInSample().sendCode(SignInSample::knownEmail());
    view->settle();
    return view;
}

// The refusal comes from the sample, not from the sheet's own button, so the same code is typed
// into the field by hand to make the two agree.
std::unique_ptr<QWidget> wrongCode()
{
    auto view = host({ .returning = true });
    view->signInSample().sendCode(SignInSample::knownEmail());
    view->type(u"signin.code.code"_s, u"123465"_s);
    view->signInSample().verifyWrongCode(u"123465"_s);
    view->settle();
    return view;
}

std::unique_ptr<QWidget> newPassword()
{
    auto view = host({ .social = true });
    view->sheet().setMethod(SignInSheet::Method::password);
    view->type(u"signin.password.email"_s, u"sam@harbor.dev"_s);
    view->type(u"signin.password.password"_s, u"correct horse"_s);
    view->settle();
    return view;
}

std::unique_ptr<QWidget> serverError()
{
    auto view = host({ .returning = true });
    view->sheet().setMethod(SignInSheet::Method::password);
    view->type(u"signin.password.email"_s, SignInSample::knownEmail());
    view->type(u"signin.password.password"_s, u"correct horse"_s);
    view->press(u"signin.password.submit"_s);
    return view;
}

std::unique_ptr<QWidget> phoneCodeSent()
{
    auto view = host({ .phone = true });
    view->sheet().setMethod(SignInSheet::Method::phone);
    view->type(u"signin.phone.number"_s, u"+1 (555) 123-4567"_s);
    view->press(u"signin.phone.submit"_s);
    return view;
}

std::unique_ptr<QWidget> duringCall()
{
    return std::make_unique<SheetHost>(std::make_unique<SampleCall>(SampleCall::Stage::recording));
}

} // namespace velmora::SignInSheetScenes
