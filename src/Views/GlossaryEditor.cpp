/*
 * Edits a free-text list of terms and hands it to the settings facade in batches. A text change
 * sets m_pending and posts flush(), which stores the text as typed and then refreshes the
 * captions. seed() runs the other way: it flushes first, then loads the stored text with the
 * editor's signals blocked, so that loading is not taken for an edit. The field paints its own
 * fill, while the parent widget paints the rounded card and outline behind it.
 */
#include "Views/GlossaryEditor.h"

#include "DesignSystem/Metrics.h"
#include "DesignSystem/Theme.h"
#include "DesignSystem/Typo.h"
#include "Presentation/TranscriptionSettingsFacade.h"
#include "Presentation/TranscriptionSettingsRules.h"
#include "Views/ThemedWidgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

constexpr FontToken glossaryFont { 12, QFont::Normal, FontToken::Design::monospaced };
constexpr int glossaryHeight = 96;

// The field itself, opaque on the card's sunken fill, so that typing repaints only the field and
// never the card's outline around it.
class GlossaryField final : public QPlainTextEdit
{
public:
    explicit GlossaryField(QWidget *parent)
        : QPlainTextEdit(parent)
    {
        setObjectName(u"settings.transcription.glossary"_s);
        setAccessibleName(u"Custom transcription vocabulary"_s);
        setPlaceholderText(u"Brindove, RICE, ARR, Kubernetes…"_s);
        setFont(Typo::font(glossaryFont));
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(true);
        document()->setDocumentMargin(Space::xs);
    }

protected:
    // Resolves the theme colours at paint time, so the next repaint picks up a changed theme. The
    // palette is set only when one of the three colours differs, because setPalette() itself asks
    // for a repaint and an unconditional call would keep the field repainting.
    void paintEvent(QPaintEvent *event) override
    {
        QPalette own = palette();
        const QColor ink = Theme::ink.resolve(this);
        const QColor placeholder = Theme::inkTertiary.resolve(this);
        const QColor fill = Theme::surfaceSunken.resolve(this);
        if (own.color(QPalette::Text) != ink || own.color(QPalette::PlaceholderText) != placeholder
            || own.color(QPalette::Base) != fill) {
            own.setColor(QPalette::Text, ink);
            own.setColor(QPalette::PlaceholderText, placeholder);
            own.setColor(QPalette::Base, fill);
            setPalette(own);
        }
        QPlainTextEdit::paintEvent(event);
    }
};

} // namespace

GlossaryEditor::GlossaryEditor(TranscriptionSettingsFacade &settings, QWidget *parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_editor(new GlossaryField(this))
    , m_count(new ThemedLabel({}, Typo::caption, Theme::inkTertiary, this))
    , m_notice(new ThemedLabel({}, Typo::caption, Theme::amber, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    auto *card = new QWidget(this);
    card->setObjectName(u"settings.transcription.glossary.card"_s);
    card->setFixedHeight(glossaryHeight);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(Space::xs, Space::xs, Space::xs, Space::xs);
    // From here on the field is a child of the card, and paintEvent() relies on that: it finds the
    // card through the field's parentWidget().
    m_editor->setParent(card);
    cardLayout->addWidget(m_editor);
    column->addWidget(card);
    column->addWidget(m_count);
    m_notice->setWordWrap(true);
    column->addWidget(m_notice);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &GlossaryEditor::edited);
    showCounts({});
}

// A flush() still queued is dropped when its receiver is destroyed, so the text is written
// directly here. The facade is held by reference and has to outlive this editor.
GlossaryEditor::~GlossaryEditor()
{
    // An edit typed in the last turn before the page went is still the user's.
    if (m_pending)
        m_settings.setGlossary(m_editor->toPlainText());
}

void GlossaryEditor::seed(const QString &text)
{
    // Without this, setPlainText() would replace an edit that is still pending, and the queued
    // flush() would then store the seeded text in its place.
    flush();
    // Equal text is left alone, since setPlainText() would reset the cursor and the undo history.
    if (m_editor->toPlainText() != text) {
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(text);
    }
    showCounts(text);
}

QString GlossaryEditor::text() const
{
    return m_editor->toPlainText();
}

void GlossaryEditor::edited()
{
    // One posted call per turn, however many changes the turn makes.
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &GlossaryEditor::flush, Qt::QueuedConnection);
}

void GlossaryEditor::flush()
{
    // A direct call, as from seed(), may have written the edit already; the queued call then finds
    // nothing pending and returns.
    if (!m_pending)
        return;
    // Cleared before the facade is called, so that a seed() coming back during the write does not
    // write a second time.
    m_pending = false;
    const QString text = m_editor->toPlainText();
    m_settings.setGlossary(text);
    showCounts(text);
}

// An absent count or notice hides its label, so it takes no room in the column. m_termKeys is
// passed by pointer and carries over from one call to the next.
void GlossaryEditor::showCounts(const QString &text)
{
    const TranscriptionSettingsRules::VocabularySummary summary
        = TranscriptionSettingsRules::vocabularySummary(text, &m_termKeys);
    m_count->setText(summary.count.value_or(QString()));
    m_count->setVisible(summary.count.has_value());
    m_notice->setText(summary.notice.value_or(QString()));
    m_notice->setVisible(summary.notice.has_value());
}

void GlossaryEditor::paintEvent(QPaintEvent *)
{
    const QWidget *card = m_editor->parentWidget();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(card->geometry());
    QPainterPath shape;
    shape.addRoundedRect(frame, Radius::s, Radius::s);
    painter.fillPath(shape, Theme::surfaceSunken.resolve(this));
    painter.setPen(QPen(Theme::hairline.resolve(this), 1));
    // The half-pixel inset centres the 1 px pen on whole pixels, which keeps the outline sharp and
    // inside the card.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), Radius::s, Radius::s);
}

} // namespace velmora

#include "moc_GlossaryEditor.cpp"
