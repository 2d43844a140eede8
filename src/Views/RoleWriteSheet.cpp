/*
 * Edits a draft of the user's role in a window whose lifetime follows the settings facade, not its
 * own buttons. Cancel, Escape and closing the window ask the facade to drop the draft, and Save or
 * Return hands it the typed text. The facade then signals that the draft has changed, and the
 * follower set up by presentWhileDrafting hides and deletes the sheet. A sheet shown without that
 * follower would stay open after any of these actions.
 */
#include "Views/RoleWriteSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/GeneralSettingsFacade.h"
#include "Presentation/GeneralSettingsRules.h"
#include "Views/FixedWidthSheet.h"
#include "Views/SettingsTextField.h"
#include "Views/ThemedWidgets.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

RoleWriteSheet::RoleWriteSheet(GeneralSettingsFacade &settings, const QString &text, QWidget *parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setObjectName(u"roleWrite.sheet"_s);
    setWindowTitle(GeneralSettingsRules::roleWriteTitle());
    setAccessibleName(GeneralSettingsRules::roleWriteTitle());

    auto *column = new QVBoxLayout(this);
    column->setSpacing(Space::l);
    column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);

    auto *header = new QVBoxLayout;
    header->setSpacing(Space::xs);
    auto *title = new ThemedLabel(GeneralSettingsRules::roleWriteTitle(), Typo::title, Theme::ink);
    title->setObjectName(u"roleWrite.title"_s);
    header->addWidget(title);
    auto *caption = new ThemedLabel(GeneralSettingsRules::roleWriteCaption(), Typo::caption, Theme::inkSecondary);
    caption->setWordWrap(true);
    header->addWidget(caption);
    column->addLayout(header);

    auto *field = new SettingsTextField(GeneralSettingsRules::roleWritePlaceholder(), Typo::body, Theme::surface, 36,
        u"roleWrite.field"_s, GeneralSettingsRules::roleWriteTitle());
    m_field = field->lineEdit();
    m_field->setText(text);
    column->addWidget(field);

    auto *buttons = new QHBoxLayout;
    auto *cancel = new StyledButton(QuietButtonStyle { false }, tr("Cancel"), u"roleWrite.cancel"_s);
    auto *save = new StyledButton(PrimaryButtonStyle {}, tr("Save"), u"roleWrite.save"_s);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addStretch();
    buttons->addWidget(save, 0, Qt::AlignVCenter);
    column->addLayout(buttons);

    connect(cancel, &QAbstractButton::clicked, this, [this] { m_settings.cancelRoleDraft(); });
    // Shared by Save and Return. The text is read when the handler runs, so it is the field's
    // current content and not the draft passed in.
    const auto commit = [this] { m_settings.saveRoleDraft(m_field->text()); };
    connect(save, &QAbstractButton::clicked, this, commit);
    connect(m_field, &QLineEdit::returnPressed, this, commit);
    m_field->setFocus();
    fitSheetToWidth(this, sheetWidth);
}

RoleWriteSheet::~RoleWriteSheet() = default;

void RoleWriteSheet::reject()
{
    // The base reject() is left out deliberately: it would hide the dialog while the facade might
    // still hold the draft.
    m_settings.cancelRoleDraft();
}

void RoleWriteSheet::closeEvent(QCloseEvent *event)
{
    // The presenter closes the sheet once the draft is gone.
    event->ignore();
    m_settings.cancelRoleDraft();
}

void RoleWriteSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas.resolve(this));
}

void RoleWriteSheet::presentWhileDrafting(GeneralSettingsFacade &settings, QWidget *host)
{
    // The connection stores its own copy of the lambda, so the pointer is shared between copies;
    // otherwise a sheet opened by the direct call below would be unknown to later signals. The
    // inner QPointer turns null by itself if the host deletes the sheet.
    auto sheet = std::make_shared<QPointer<RoleWriteSheet>>();
    const auto follow = [&settings, host, sheet] {
        // Acts only when the draft and the sheet disagree, so a repeated signal neither opens a
        // second sheet nor resets text being typed.
        if (settings.hasRoleDraft() && !*sheet) {
            *sheet = new RoleWriteSheet(settings, settings.roleDraft(), host);
            (*sheet)->setWindowFlag(Qt::Dialog);
            (*sheet)->setWindowModality(Qt::WindowModal);
            (*sheet)->open();
        } else if (!settings.hasRoleDraft() && *sheet) {
            // This can run inside the sheet's own button handler, so deletion waits for the event
            // loop. Hiding is used because close() would reach closeEvent, which refuses and
            // cancels the draft again.
            RoleWriteSheet *closing = sheet->data();
            *sheet = nullptr;
            closing->hide();
            closing->deleteLater();
        }
    };
    // With the host as context the connection ends when the host is destroyed; the call after it
    // covers a draft that already exists.
    QObject::connect(&settings, &GeneralSettingsFacade::hasRoleDraftChanged, host, follow);
    follow();
}

} // namespace velmora

#include "moc_RoleWriteSheet.cpp"
