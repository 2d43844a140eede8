/*
 * Lets the user choose a property ID, a date window, metrics and dimensions, and hands the
 * selection to AppsFacade for one server and one call. Text changes and checkbox toggles run
 * follow(), which rebuilds the selection from the controls, shows the message for it and enables
 * the confirm button only while validation finds no error. The constructor builds the controls
 * first and then restores a stored choice through those same signals. use() closes the dialog only
 * when the facade takes the selection; a refusal keeps it open with the input intact.
 */
#include "Views/GoogleAnalyticsReportSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/AppsFacade.h"
#include "Views/ProviderSheetColumn.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace analyticsSheet {

constexpr int analyticsSheetWidth = 540;
constexpr int analyticsFieldHeight = 28;

} // namespace analyticsSheet

using namespace analyticsSheet;

GoogleAnalyticsReportSheet::GoogleAnalyticsReportSheet(
    AppsFacade &apps, QString serverID, QString callID, QWidget *parent)
    : QDialog(parent)
    , m_apps(apps)
    , m_serverID(std::move(serverID))
    , m_callID(std::move(callID))
{
    setObjectName(u"connected.analytics.sheet"_s);
    QVBoxLayout *column = providerSheetColumn(this, u"Google Analytics report"_s,
        u"Choose the property and reporting window to check during this call. These "
        u"selections clear for a new call or connection."_s);

    const auto field = [&](const QString &placeholder, const QString &identifier) {
        auto *wrapped = new SettingsTextField(
            placeholder, Typo::callout, Theme::surface, analyticsFieldHeight, identifier, placeholder, this);
        connect(wrapped->lineEdit(), &QLineEdit::textChanged, this, &GoogleAnalyticsReportSheet::follow);
        return wrapped;
    };
    SettingsTextField *property = field(u"Numeric GA4 property ID"_s, u"connected.analytics.property"_s);
    SettingsTextField *start = field(u"Start date · YYYY-MM-DD"_s, u"connected.analytics.start"_s);
    SettingsTextField *end = field(u"End date · YYYY-MM-DD"_s, u"connected.analytics.end"_s);
    // The layout gets the wrapping fields, while the members point at the line edits inside them,
    // whose text follow() and use() read.
    m_property = property->lineEdit();
    m_start = start->lineEdit();
    m_end = end->lineEdit();
    column->addWidget(property);
    auto *window = new QHBoxLayout;
    window->setSpacing(Space::m);
    window->addWidget(start, 1);
    window->addWidget(end, 1);
    column->addLayout(window);

    // Builds one titled column of check boxes. The toggled handlers keep a reference to
    // `selected`, so it must be a set that lives as long as the boxes, as the members m_metrics
    // and m_dimensions do; a local set would dangle once the constructor returns.
    const auto options = [&](const QString &title, const QStringList &names, QSet<QString> &selected) {
        auto *stack = new QVBoxLayout;
        stack->setSpacing(Space::s);
        stack->addWidget(new ThemedLabel(title, Typo::callout, Theme::ink, this));
        for (const QString &name : names) {
            auto *box = new QCheckBox(GoogleAnalyticsReport::displayName(name), this);
            // option() finds the box again by this name, so the prefix must stay the same in both
            // places.
            box->setObjectName(u"connected.analytics.option."_s + name);
            box->setFont(Typo::font(Typo::caption));
            connect(box, &QCheckBox::toggled, this, [this, name, &selected](bool on) {
                if (on)
                    selected.insert(name);
                else
                    selected.remove(name);
                follow();
            });
            stack->addWidget(box);
        }
        stack->addStretch(1);
        return stack;
    };
    auto *choices = new QHBoxLayout;
    choices->setSpacing(Space::l);
    choices->addLayout(options(u"Metrics"_s, GoogleAnalyticsReport::metrics(), m_metrics), 1);
    choices->addLayout(options(u"Dimensions (optional)"_s, GoogleAnalyticsReport::dimensions(), m_dimensions), 1);
    column->addLayout(choices);

    m_message = new ThemedLabel(QString(), Typo::caption, Theme::inkSecondary, this);
    m_message->setObjectName(u"connected.analytics.message"_s);
    m_message->setWordWrap(true);
    column->addWidget(m_message);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new StyledButton(QuietButtonStyle {}, u"Cancel"_s, u"connected.analytics.cancel"_s, this);
    m_use
        = new StyledButton(QuietButtonStyle { true }, u"Use this report"_s, u"connected.analytics.use-report"_s, this);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_use);
    column->addLayout(buttons);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(m_use, &QAbstractButton::clicked, this, &GoogleAnalyticsReportSheet::use);

    // The choice stored for this call and connection, if there still is one.
    if (const std::optional<GoogleAnalyticsReport::Selection> stored = m_apps.storedAnalyticsReport(m_serverID)) {
        // The connections are live by now, so these calls run follow(). That is why the restore
        // comes after m_message and m_use have been created.
        m_property->setText(stored->propertyID);
        m_start->setText(stored->startDate);
        m_end->setText(stored->endDate);
        // Checking a box emits toggled, and that handler fills m_metrics or m_dimensions; the sets
        // are not assigned here. A stored name without a box is passed over and so drops out of
        // the selection.
        for (const QString &name : stored->metrics + stored->dimensions) {
            if (QCheckBox *box = option(name))
                box->setChecked(true);
        }
    }
    // With nothing stored, no signal has fired yet, and this call sets the first message and
    // button state.
    follow();
    setFixedWidth(analyticsSheetWidth);
}

GoogleAnalyticsReportSheet::~GoogleAnalyticsReportSheet() = default;

// Null when no check box was made for the API name; callers have to check.
QCheckBox *GoogleAnalyticsReportSheet::option(const QString &apiName) const
{
    return findChild<QCheckBox *>(u"connected.analytics.option."_s + apiName);
}

// Message and button are derived separately: the message from the last save refusal and the
// current selection, the button from validation of the selection alone. A refused save therefore
// leaves the button enabled for another try.
void GoogleAnalyticsReportSheet::follow()
{
    const GoogleAnalyticsReport::Selection selection = AppsPresentation::analyticsSelection(
        m_property->text(), m_start->text(), m_end->text(), m_metrics, m_dimensions);
    const std::optional<QString> message = AppsPresentation::analyticsMessage(m_saveError, selection);
    m_message->setText(message.value_or(QString()));
    m_message->setVisible(message.has_value());
    m_use->setEnabled(!GoogleAnalyticsReport::validationError(selection));
}

void GoogleAnalyticsReportSheet::use()
{
    const GoogleAnalyticsReport::Selection selection = AppsPresentation::analyticsSelection(
        m_property->text(), m_start->text(), m_end->text(), m_metrics, m_dimensions);
    // Checked again on the selection just built, so that an invalid one is not sent to the facade
    // whatever state the button is in.
    if (GoogleAnalyticsReport::validationError(selection))
        return;
    if (m_apps.useAnalyticsReport(m_serverID, m_callID, selection)) {
        accept();
        return;
    }
    // Reached only when the facade returned false. follow() then puts the refusal on screen.
    m_saveError = AppsPresentation::analyticsSaveRefused();
    follow();
}

} // namespace velmora

#include "moc_GoogleAnalyticsReportSheet.cpp"
