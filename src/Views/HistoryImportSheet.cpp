#include "Views/HistoryImportSheet.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/StyledButton.h"
#include "DesignSystem/Surfaces.h"
#include "Integrations/HistoryImport/HistoryImportCoordinator.h"
#include "Presentation/HistoryImportSheetText.h"
#include "Views/FilePicking.h"
#include "Views/ThemedWidgets.h"

#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace importsheet {

// The drop box: files dropped on it join the queue; its fill and dashed border follow a drag.
class DropBox final : public QWidget
{
public:
    DropBox(std::function<void(const QList<QUrl> &)> dropped, QWidget *parent)
        : QWidget(parent)
        , m_dropped(std::move(dropped))
    {
        setObjectName(u"history.import.dropZone"_s);
        setAccessibleName(u"Drop zone for exported files"_s);
        setAcceptDrops(true);
    }

    void setSymbol(SymbolView *symbol) { m_symbol = symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
        painter.fillPath(path, (m_targeted ? Theme::accentSoft : Theme::surfaceSunken).resolve(this));
        QPen border((m_targeted ? Theme::accent : Theme::hairline).resolve(this), 1);
        border.setDashPattern({ 5, 4 });
        painter.setPen(border);
        painter.drawPath(path);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (!event->mimeData()->hasUrls()) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        setTargeted(true);
    }
    void dragLeaveEvent(QDragLeaveEvent *) override { setTargeted(false); }
    void dropEvent(QDropEvent *event) override
    {
        setTargeted(false);
        event->acceptProposedAction();
        m_dropped(event->mimeData()->urls());
    }

private:
    void setTargeted(bool targeted)
    {
        m_targeted = targeted;
        if (m_symbol)
            m_symbol->setColor(targeted ? Theme::accentText : Theme::inkTertiary);
        update();
    }

    std::function<void(const QList<QUrl> &)> m_dropped;
    SymbolView *m_symbol = nullptr;
    bool m_targeted = false;
};

// One source of the catalogue as a card: its symbol and name.
class SourceCard final : public QAbstractButton
{
public:
    SourceCard(const HistoryImportSource &source, const QString &symbol, QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"history.import.source."_s + source.id);
        setText(source.name);
        setAccessibleName(source.name);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setMinimumWidth(190);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(Space::m, Space::m, Space::m, Space::m);
        row->setSpacing(Space::s);
        auto *icon = new SymbolView(symbol, 16, Theme::inkSecondary, this);
        icon->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(icon);
        auto *name = new ThemedLabel(source.name, Typo::callout, Theme::ink, this);
        name->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(name, 1);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Radius::m, Radius::m);
        painter.fillPath(path, (underMouse() ? Theme::surfaceHover : Theme::surface).resolve(this));
        painter.setPen(QPen(Theme::hairline.resolve(this), 1));
        painter.drawPath(path);
    }
};

// A queued file: its symbol, its name cut in the middle, and the button that takes it out.
class QueuedFileRow final : public QWidget
{
public:
    QueuedFileRow(const QUrl &url, std::function<void()> remove, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"history.import.file"_s);
        const QString name = HistoryImportSheetText::entryName(url);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        row->addWidget(new SymbolView(
            HistoryImportSheetText::isFolder(url) ? u"folder"_s : u"doc"_s, 13, Theme::inkTertiary, this));
        m_name = new ThemedLabel(name, Typo::callout, Theme::ink, this);
        m_name->setObjectName(u"history.import.file.name"_s);
        m_name->setToolTip(url.isLocalFile() ? url.toLocalFile() : url.toDisplayString());
        m_name->setMinimumWidth(40);
        m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_full = name;
        row->addWidget(m_name, 1);
        auto *drop
            = new StyledButton(IconButtonStyle { 18 }, u"Remove "_s + name, u"history.import.file.remove"_s, this);
        drop->setSymbol(u"xmark.circle.fill"_s);
        connect(drop, &QAbstractButton::clicked, this, [remove = std::move(remove)] { remove(); });
        row->addWidget(drop);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_name->setText(m_name->fontMetrics().elidedText(m_full, Qt::ElideMiddle, m_name->width()));
    }

private:
    ThemedLabel *m_name;
    QString m_full;
};

} // namespace importsheet

HistoryImportSheet::HistoryImportSheet(HistoryImportCoordinator &coordinator, QWidget *parent)
    : QDialog(parent)
    , m_coordinator(coordinator)
{
    setObjectName(u"history.import.sheet"_s);
    setWindowTitle(u"Bring your history"_s);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(680, 560);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(Space::xl, Space::xl, Space::xl, Space::xl);
    m_column->setSpacing(Space::l);
    rebuild();
}

HistoryImportSheet::~HistoryImportSheet() = default;

void HistoryImportSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sheet.resolve(this));
}

void HistoryImportSheet::addFiles(const QList<QUrl> &urls)
{
    m_coordinator.add(urls);
    rebuild();
}

void HistoryImportSheet::rebuild()
{
    // Rebuilt whole on each change: the sheet holds a handful of controls.
    if (m_content) {
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = new QWidget(this);
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(Space::l);
    using Step = HistoryImportCoordinator::Step;
    const Step step = m_coordinator.step();

    auto *header = new QHBoxLayout;
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ThemedLabel(
        HistoryImportSheetText::title(step, m_coordinator.source()), Typo::headline, Theme::ink, m_content);
    title->setObjectName(u"history.import.title"_s);
    texts->addWidget(title);
    auto *subtitle = new ThemedLabel(
        HistoryImportSheetText::subtitle(step, m_coordinator.source()), Typo::caption, Theme::inkTertiary, m_content);
    subtitle->setWordWrap(true);
    texts->addWidget(subtitle);
    header->addLayout(texts, 1);
    if (step == Step::files) {
        auto *back = new StyledButton(QuietButtonStyle { false }, u"Back"_s, u"history.import.back"_s, m_content);
        connect(back, &QAbstractButton::clicked, this, [this] {
            m_coordinator.backToSources();
            rebuild();
        });
        header->addWidget(back, 0, Qt::AlignTop);
    }
    auto *cancel = new StyledButton(QuietButtonStyle { true }, u"Cancel"_s, u"history.import.cancelSheet"_s, m_content);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    header->addWidget(cancel, 0, Qt::AlignTop);
    content->addLayout(header);
    content->addWidget(step == Step::source ? buildSources() : buildFiles(), 1);
    m_column->addWidget(m_content);
}

QWidget *HistoryImportSheet::buildSources()
{
    auto *grid = new QWidget(m_content);
    auto *column = new QVBoxLayout(grid);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::s);
    column->addWidget(new SectionLabel(u"Anything else"_s, grid));
    auto *cards = new QHBoxLayout;
    cards->setSpacing(Space::s);
    for (const HistoryImportSource &source : HistoryImportSheetText::offeredSources()) {
        auto *card = new importsheet::SourceCard(source, source.symbol, grid);
        connect(card, &QAbstractButton::clicked, this, [this, source] {
            m_coordinator.choose(source);
            rebuild();
        });
        cards->addWidget(card);
    }
    cards->addStretch();
    column->addLayout(cards);
    column->addStretch();
    return grid;
}

QWidget *HistoryImportSheet::buildFiles()
{
    auto *step = new QWidget(m_content);
    const std::optional<HistoryImportSource> &source = m_coordinator.source();
    if (!source)
        return step;
    auto *columns = new QHBoxLayout(step);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(Space::xl);

    auto *guideColumn = new QWidget(step);
    guideColumn->setFixedWidth(280);
    auto *steps = new QVBoxLayout(guideColumn);
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setSpacing(Space::s);
    steps->addWidget(new SectionLabel(HistoryImportSheetText::exportHeading(*source), guideColumn));
    for (qsizetype at = 0; at < source->steps.size(); ++at) {
        auto *line = new QHBoxLayout;
        line->setSpacing(Space::s);
        auto *number = new ThemedLabel(QString::number(at + 1), Typo::label, Theme::inkTertiary, guideColumn);
        number->setFixedWidth(14);
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        line->addWidget(number, 0, Qt::AlignTop);
        auto *text = new ThemedLabel(source->steps.at(at), Typo::callout, Theme::ink, guideColumn);
        text->setWordWrap(true);
        line->addWidget(text, 1);
        steps->addLayout(line);
    }
    if (source->limits && !source->limits->isEmpty()) {
        steps->addSpacing(Space::xs);
        auto *limits = new ThemedLabel(*source->limits, Typo::caption, Theme::inkTertiary, guideColumn);
        limits->setWordWrap(true);
        steps->addWidget(limits);
    }
    auto *verified = new ThemedLabel(
        HistoryImportSheetText::verifiedLine(*source), Typo::caption, Theme::inkTertiary, guideColumn);
    verified->setWordWrap(true);
    steps->addWidget(verified);
    steps->addStretch();
    columns->addWidget(guideColumn, 0, Qt::AlignTop);

    auto *right = new QVBoxLayout;
    right->setSpacing(Space::s);
    auto *box = new importsheet::DropBox([this](const QList<QUrl> &urls) { addFiles(urls); }, step);
    auto *inside = new QVBoxLayout(box);
    inside->setContentsMargins(Space::m, Space::xl, Space::m, Space::xl);
    inside->setSpacing(Space::s);
    auto *symbol = new SymbolView(u"tray.and.arrow.down"_s, 22, Theme::inkTertiary, box);
    box->setSymbol(symbol);
    inside->addWidget(symbol, 0, Qt::AlignHCenter);
    const qsizetype queued = m_coordinator.urls().size();
    auto *prompt = new ThemedLabel(HistoryImportSheetText::dropPrompt(queued), Typo::callout, Theme::inkSecondary, box);
    prompt->setObjectName(u"history.import.dropPrompt"_s);
    inside->addWidget(prompt, 0, Qt::AlignHCenter);
    auto *choose = new StyledButton(QuietButtonStyle { queued == 0 }, u"Choose…"_s, u"history.import.choose"_s, box);
    connect(choose, &QAbstractButton::clicked, this, &HistoryImportSheet::chooseFiles);
    inside->addWidget(choose, 0, Qt::AlignHCenter);
    inside->addWidget(
        new ThemedLabel(HistoryImportSheetText::extensionsLine(*source), Typo::caption, Theme::inkTertiary, box), 0,
        Qt::AlignHCenter);
    right->addWidget(box);

    if (queued > 0) {
        auto *scroll = new QScrollArea(step);
        scroll->setObjectName(u"history.import.files"_s);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setMaximumHeight(120);
        scroll->viewport()->setAutoFillBackground(false);
        auto *list = new QWidget;
        list->setAutoFillBackground(false);
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(Space::xxs);
        for (const QUrl &url : m_coordinator.urls())
            rows->addWidget(new importsheet::QueuedFileRow(
                url,
                [this, url] {
                    m_coordinator.remove(url);
                    rebuild();
                },
                list));
        rows->addStretch();
        scroll->setWidget(list);
        // setWidget() turns the filling on; the rows stand on the sheet's own ground.
        list->setAutoFillBackground(false);
        right->addWidget(scroll);
    }
    if (const std::optional<QString> &error = m_coordinator.error()) {
        auto *line = new ThemedLabel(*error, Typo::caption, Theme::danger, step);
        line->setWordWrap(true);
        right->addWidget(line);
    }
    right->addStretch();
    columns->addLayout(right, 1);
    return step;
}

void HistoryImportSheet::chooseFiles()
{
    auto *picker = new QFileDialog(this, u"Choose files to import"_s);
    picker->setObjectName(u"history.import.picker"_s);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setWindowModality(Qt::WindowModal);
    picker->setFileMode(QFileDialog::ExistingFiles);
    // A cancelled picker changes nothing and says nothing.
    onFilesPicked(picker, this, [this](const QList<QUrl> &urls) { addFiles(urls); });
    picker->open();
}

} // namespace velmora
