/*
 * Builds a settings section with one row of controls per API key and keeps those controls in step
 * with the facade. The rows are created once in the constructor. After that, typing and the
 * facade's signals all lead to show, which reads the row's current data and sets its caption,
 * field and buttons again. Save and Remove only send requests to the facade; their outcome comes
 * back through rowsChanged and saveFinished. The facade is held by reference and must outlive the
 * section.
 */
#include "Views/ProviderKeysSection.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Platform/PlatformWording.h"
#include "Presentation/ProviderKeysFacade.h"
#include "Views/ThemedWidgets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {
constexpr int providerKeyFieldWidth = 150;
} // namespace

ProviderKeysSection::ProviderKeysSection(ProviderKeysFacade &keys, Scope scope, QWidget *parent)
    : QWidget(parent)
    , m_keys(keys)
    , m_scope(scope)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const bool models = m_scope == Scope::modelProviders;
    const QString keptIn = u"kept only in "_s + PlatformWording::keyring();
    auto *section = models
        ? new SettingsSection(u"API keys"_s,
            u"Your own keys for the providers' models, "_s + keptIn + u" and never shown again after saving."_s, this)
        : new SettingsSection(u"Speaker labels"_s,
            u"An AssemblyAI key lets the final pass label who spoke; it is "_s + keptIn + u"."_s, this);
    layout->addWidget(section);
    if (models) {
        // The index is the row's identity throughout: it picks the data, goes out with save and
        // remove, and comes back in saveFinished. The facade must therefore keep the order of its
        // rows stable while this section exists.
        for (int row = 0; row < ProviderKeysFacade::modelProviderRowCount(); ++row)
            addKeyRow(*section, row);
    } else {
        addKeyRow(*section, ProviderKeysFacade::assemblyAIRow());
    }
    connect(&m_keys, &ProviderKeysFacade::rowsChanged, this, [this] {
        for (const RowControls &controls : std::as_const(m_rows))
            show(controls);
    });
    // A saved key leaves the field at once; a refused one stays for the user to correct.
    connect(&m_keys, &ProviderKeysFacade::saveFinished, this, [this](int row, bool saved) {
        // If row 1 was saved, only its field is cleared; the other rows keep what was typed. The
        // row is shown again in either case, because clearing an empty field emits no textChanged
        // and a refused save clears nothing.
        for (const RowControls &controls : std::as_const(m_rows)) {
            if (controls.row == row && saved)
                controls.field->clear();
            if (controls.row == row)
                show(controls);
        }
    });
}

ProviderKeysSection::~ProviderKeysSection() = default;

// The comparison is case-sensitive, and any other ID falls through to the AI prefix. The controls'
// object names are built on it, such as "settings.transcription.assemblyai.save".
QString ProviderKeysSection::identifierPrefix(const QString &rowID)
{
    if (rowID == u"assemblyAI"_s)
        return u"settings.transcription.assemblyai"_s;
    return u"settings.ai.key."_s + rowID;
}

void ProviderKeysSection::addKeyRow(SettingsSection &section, int row)
{
    // An index out of range yields a default row rather than failing. Only the ID and name are
    // taken from this copy for good; the changing state is read again in show.
    const ProviderKeyRow data = m_keys.rows().value(row);
    const QString prefix = identifierPrefix(data.id);
    const bool speech = m_scope == Scope::speechService;

    RowControls controls;
    controls.row = row;
    auto *title
        = new SettingLabel(speech ? u"AssemblyAI key"_s : data.name, speech ? u"person.2.wave.2"_s : u"lock.shield"_s);
    // Creates the caption label and hands it back through the pointer, so this must come before
    // any use of controls.caption.
    QWidget *label = SettingsRow::explained(title, QString(), &controls.caption);
    // Caption text is shown literally, so characters that look like markup are not interpreted.
    controls.caption->setTextFormat(Qt::PlainText);

    auto *control = new QWidget;
    auto *line = new QHBoxLayout(control);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(Space::s);
    controls.field = new QLineEdit(control);
    controls.field->setObjectName(prefix + u".field"_s);
    controls.field->setAccessibleName(data.name + u" API key"_s);
    controls.field->setEchoMode(QLineEdit::Password);
    // Nothing offers to copy what was typed; the password mode already refuses the shortcuts.
    controls.field->setContextMenuPolicy(Qt::NoContextMenu);
    controls.field->setFixedWidth(providerKeyFieldWidth);
    controls.field->setFont(Typo::font(Typo::callout));
    controls.save = new StyledButton(QuietButtonStyle { true }, u"Save"_s, prefix + u".save"_s, control);
    controls.save->setAccessibleName(u"Save the "_s + data.name + u" key"_s);
    controls.remove = new StyledButton(QuietButtonStyle { false }, u"Remove"_s, prefix + u".remove"_s, control);
    controls.remove->setAccessibleName(u"Remove the "_s + data.name + u" key"_s);
    line->addWidget(controls.field);
    line->addWidget(controls.save);
    line->addWidget(controls.remove);
    section.addRow(new SettingsRow(label, control));

    // Return in the field also lands here, and a disabled button does not stop that signal.
    // Checking the button applies the same rule to both ways of saving. The lambdas copy controls,
    // so every pointer must be set before this point.
    const auto submit = [this, controls] {
        if (controls.save->isEnabled())
            m_keys.save(controls.row, controls.field->text());
    };
    connect(controls.save, &QAbstractButton::clicked, this, submit);
    connect(controls.field, &QLineEdit::returnPressed, this, submit);
    connect(controls.remove, &QAbstractButton::clicked, this, [this, controls] { m_keys.remove(controls.row); });
    connect(controls.field, &QLineEdit::textChanged, this, [this, controls] { show(controls); });
    m_rows.append(controls);
    show(controls);
}

// Safe to repeat, as it derives everything from the facade's row and the field's text and never
// changes that text. It runs on each keystroke because whether Save is enabled depends on what is
// typed.
void ProviderKeysSection::show(const RowControls &controls)
{
    const ProviderKeyRow data = m_keys.rows().value(controls.row);
    controls.caption->setText(ProviderKeyRowText::caption(data));
    controls.caption->setColor(ProviderKeyRowText::captionIsError(data) ? Theme::danger : Theme::inkTertiary);
    controls.field->setPlaceholderText(ProviderKeyRowText::placeholder(data));
    // Typing is blocked until the row's state is known, and again while an operation on it is
    // running.
    controls.field->setEnabled(data.known && !data.isWorking());
    controls.save->setText(ProviderKeyRowText::saveTitle(data));
    controls.save->setEnabled(ProviderKeyRowText::canSave(data, controls.field->text()));
    controls.remove->setText(ProviderKeyRowText::removeTitle(data));
    controls.remove->setEnabled(ProviderKeyRowText::canRemove(data));
}

} // namespace velmora

#include "moc_ProviderKeysSection.cpp"
