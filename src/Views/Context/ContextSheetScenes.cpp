/*
 * Builds ready-made widgets of the context sheets and chips, filled with fixed sample text. The
 * sheet scenes go through SheetHost: it creates a sample call, the sheet is made against that
 * call's context, gets its text and is then handed to hold(), which embeds it as an ordinary
 * child. The host keeps the sample alive for as long as the sheet refers to it. RowsScene needs no
 * call, since its rows and chips take plain values and empty callbacks.
 */
#include "Views/Context/ContextSheetScenes.h"

#include "DesignSystem/Metrics.h"
#include "Presentation/Presentation.h"
#include "Presentation/SampleCall.h"
#include "Views/Context/FileChip.h"
#include "Views/Context/SaveSetSheet.h"
#include "Views/Context/SourcePromptSheet.h"
#include "Views/Context/SuggestionRow.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora::ContextSheetScenes {

namespace {

// A sheet laid into a host that owns the sample call it reads; the sheet goes first.
class SheetHost final : public QWidget
{
public:
    SheetHost()
        : m_sample(std::make_unique<SampleCall>(SampleCall::Stage::idle))
    { }
    // Runs before m_sample is released. Left to QWidget's child cleanup, which comes after the
    // members are gone, the sheet would outlive the context it refers to. With no sheet held this
    // deletes null, which does nothing.
    ~SheetHost() override { delete m_sheet; }

    ContextFacade &context() const { return m_sample->presentation().context(); }
    void hold(QDialog *sheet)
    {
        m_sheet = sheet;
        // A QDialog is a window by default, and a sheet may have made itself window-modal, as
        // SaveSetSheet does. Both are undone so that it can sit in the layout as a plain child;
        // addWidget() then makes this host its parent.
        sheet->setWindowFlags(Qt::Widget);
        sheet->setWindowModality(Qt::NonModal);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(sheet);
        sheet->show();
        // Pending layout and style events are delivered first, so adjustSize() measures the sheet
        // once it has settled.
        QCoreApplication::processEvents();
        adjustSize();
    }

private:
    std::unique_ptr<SampleCall> m_sample;
    QDialog *m_sheet = nullptr;
};

std::unique_ptr<QWidget> linkSheet(SourceKind kind, const QString &link)
{
    auto host = std::make_unique<SheetHost>();
    auto *sheet = new SourcePromptSheet(host->context(), kind);
    sheet->linkField()->setText(link);
    host->hold(sheet);
    return host;
}

// The rows on the panel's surface, as the panel lays them out.
class RowsScene final : public QWidget
{
public:
    RowsScene()
    {
        // The width is fixed, so the adjustSize() at the end settles only the height.
        setFixedWidth(340);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(Space::l, Space::l, Space::l, Space::l);
        column->setSpacing(Space::xs);
        ContextSuggestionEngine::Suggestion set { u"set:acme"_s, { ContextSuggestionEngine::Kind::contextSet },
            u"Acme weekly sync"_s, u"Saved set named like this meeting"_s, 0.9 };
        ContextSuggestionEngine::Suggestion prior { u"file:roadmap"_s, { ContextSuggestionEngine::Kind::priorFile },
            u"Roadmap Q3 — draft for the steering committee review.pdf"_s,
            u"Attached to 3 earlier calls titled like this one"_s, 0.6 };
        auto *hovered = new SuggestionRow(set, {}, {}, this);
        hovered->setHovering(true);
        column->addWidget(hovered);
        column->addWidget(new SuggestionRow(prior, {}, {}, this));
        column->addSpacing(Space::s);
        ImportedContextFile pricing;
        pricing.name = u"Pricing tiers 2026.xlsx"_s;
        ImportedContextFile contract;
        contract.name = u"Master services agreement — Acme Corporation, signed copy with all annexes.pdf"_s;
        ImportedContextFile notion;
        notion.name = u"Notion · Launch checklist"_s;
        column->addWidget(new FileChip(pricing, {}, this));
        auto *hoveredChip = new FileChip(contract, {}, this);
        hoveredChip->setHovering(true);
        column->addWidget(hoveredChip);
        column->addWidget(new FileChip(notion, {}, this));
        adjustSize();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::canvas.resolve(this));
    }
};

} // namespace

std::unique_ptr<QWidget> linkSheetDoc()
{
    return linkSheet(SourceKind::doc, u"https://docs.google.com/document/d/1aBcD_efGh/edit"_s);
}

std::unique_ptr<QWidget> linkSheetNotion()
{
    return linkSheet(SourceKind::notion, QString());
}

std::unique_ptr<QWidget> saveSetSheet()
{
    auto host = std::make_unique<SheetHost>();
    auto *sheet = new SaveSetSheet(host->context());
    // Setting the text fires textChanged, so the sheet updates its Save button just as it would
    // for typing.
    sheet->nameField()->setText(u"Acme weekly sync"_s);
    host->hold(sheet);
    return host;
}

std::unique_ptr<QWidget> chipsAndSuggestions()
{
    return std::make_unique<RowsScene>();
}

} // namespace velmora::ContextSheetScenes
