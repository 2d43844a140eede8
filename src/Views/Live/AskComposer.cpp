#include "Views/Live/AskComposer.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Platform/Text/UnicodeText.h"
#include "Presentation/ComposerFacade.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

AskComposer::AskComposer(ComposerFacade &composer, std::function<void(const QString &)> onSaveAsPrompt, QWidget *parent)
    : QWidget(parent)
    , m_composer(composer)
    , m_onSaveAsPrompt(std::move(onSaveAsPrompt))
{
    setObjectName(u"composer"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);

    auto *row = new QHBoxLayout;
    row->setSpacing(Space::s);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(u"composer.input"_s);
    m_editor->setAccessibleName(u"Ask the copilot"_s);
    m_editor->setPlaceholderText(u"Ask about this call…"_s);
    m_editor->setFont(Typo::font(Typo::callout));
    m_editor->setTabChangesFocus(true);
    m_editor->setFixedHeight(m_editor->fontMetrics().lineSpacing() * 3 + Space::s * 2);
    m_editor->installEventFilter(this);
    // The copilot column is narrow: the box gives way before the buttons do.
    m_editor->setMinimumWidth(120);
    row->addWidget(m_editor, 1);
    m_send = new StyledButton(IconButtonStyle { 26 }, u"Ask"_s, u"composer.send"_s, this);
    m_send->setSymbol(u"arrow.up"_s);
    m_send->setToolTip(u"Ask (Return)"_s);
    row->addWidget(m_send, 0, Qt::AlignBottom);
    column->addLayout(row);

    m_save = new StyledButton(QuietButtonStyle {}, u"Save as prompt"_s, u"composer.saveAsPrompt"_s, this);
    m_save->setToolTip(u"Keep this text as a quick prompt of your own"_s);
    column->addWidget(m_save, 0, Qt::AlignLeft);

    connect(m_send, &QAbstractButton::clicked, this, &AskComposer::ask);
    connect(m_save, &QAbstractButton::clicked, this, [this] { m_onSaveAsPrompt(m_editor->toPlainText()); });
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] {
        m_composer.setComposerText(m_editor->toPlainText());
        followText();
    });
    // Dictation and handed drafts arrive through the facade's copy of the text.
    m_notifiers << m_composer.bindableComposerText().addNotifier([this] {
        if (m_composer.composerText() != m_editor->toPlainText())
            m_editor->setPlainText(m_composer.composerText());
    });
    followText();
}

AskComposer::~AskComposer() = default;

bool AskComposer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_editor && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            ask();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AskComposer::ask()
{
    const QString text = m_editor->toPlainText();
    if (text::isBlank(text))
        return;
    m_composer.ask(text);
    m_editor->clear();
}

void AskComposer::followText()
{
    const bool blank = text::isBlank(m_editor->toPlainText());
    m_send->setEnabled(!blank);
    m_save->setEnabled(!blank);
}

} // namespace velmora
