#include "Views/Live/QuickPromptsBar.h"

#include "DesignSystem/FlowLayout.h"
#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "Presentation/CommandsFacade.h"
#include "Presentation/Presentation.h"

#include <QMenu>

using namespace Qt::StringLiterals;

namespace velmora {

QuickPromptsBar::QuickPromptsBar(Presentation &presentation, std::function<void()> onNewPrompt,
    std::function<void(const QuickPrompt &)> onEditPrompt, std::optional<int> rowCap, QWidget *parent)
    : QWidget(parent)
    , m_presentation(presentation)
    , m_onNewPrompt(std::move(onNewPrompt))
    , m_onEditPrompt(std::move(onEditPrompt))
    , m_rowCap(rowCap)
    , m_flow(new FlowLayout(Space::xs, Space::xs, this))
{
    setObjectName(u"composer.quickPrompts"_s);
    setAccessibleName(u"Quick prompts"_s);
    m_flow->setContentsMargins(0, 0, 0, 0);
    m_notifiers << presentation.commands().bindableAdaptedPrompts().addNotifier([this] { rebuild(); });
    rebuild();
}

QuickPromptsBar::~QuickPromptsBar() = default;

void QuickPromptsBar::rebuild()
{
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QuickPrompt &prompt : m_presentation.commands().adaptedPrompts()) {
        const QString title = prompt.shortTitle.value_or(prompt.title);
        auto *chip = new StyledButton(
            QuietButtonStyle { true }, prompt.icon + u" "_s + title, u"composer.prompt."_s + prompt.id, this);
        chip->setAccessibleName(prompt.title);
        chip->setToolTip(prompt.tooltip.isEmpty() ? prompt.title : prompt.tooltip);
        chip->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(chip, &QAbstractButton::clicked, this, [this, prompt] { m_presentation.commands().runPrompt(prompt); });
        connect(chip, &QWidget::customContextMenuRequested, this, [this, chip, prompt](const QPoint &at) {
            QMenu menu(chip);
            menu.addAction(u"Edit Prompt…"_s, this, [this, prompt] { m_onEditPrompt(prompt); });
            menu.exec(chip->mapToGlobal(at));
        });
        m_flow->addWidget(chip);
    }
    auto *add = new StyledButton(IconButtonStyle { 22 }, u"New prompt"_s, u"composer.newPrompt"_s, this);
    add->setSymbol(u"plus"_s);
    add->setToolTip(u"New prompt"_s);
    connect(add, &QAbstractButton::clicked, this, [this] { m_onNewPrompt(); });
    m_flow->addWidget(add);
    updateGeometry();
}

} // namespace velmora
