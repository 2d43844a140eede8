/*
 * Resolves a symbol name to a picture from the desktop's icon theme, from the fallback theme
 * behind it, or from the application's resources. A static table gives the candidate names for a
 * symbol, and a hash built on first use finds the row. `tinted` builds on `icon` and reduces the
 * picture to its shape in one colour. `installFallbackTheme` has to run before the first lookup,
 * because it sets the process-wide search paths and theme names the theme step relies on.
 */
#include "DesignSystem/Icons.h"

#include "Config/Log.h"

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QtMath>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Symbolic names first: they are single-colour shapes, which tinting needs.
constexpr Icons::Mapping mappings[] = {
    { "app.connected.to.app.below.fill", "view-app-grid-symbolic", nullptr },
    { "archivebox", "package-x-generic-symbolic", nullptr },
    { "arrow.clockwise", "view-refresh-symbolic", nullptr },
    { "arrow.clockwise.circle", "view-refresh-symbolic", nullptr },
    { "arrow.counterclockwise", "edit-undo-symbolic", nullptr },
    { "arrow.down", "go-down-symbolic", nullptr },
    { "arrow.down.circle", "folder-download-symbolic", nullptr },
    { "arrow.down.doc", "document-save-symbolic", nullptr },
    { "arrow.down.right.and.arrow.up.left", "view-restore-symbolic", nullptr },
    { "arrow.right", "go-next-symbolic", nullptr },
    { "arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic", nullptr },
    { "arrow.trianglehead.2.clockwise.rotate.90", "view-refresh-symbolic", nullptr },
    { "arrow.up", "go-up-symbolic", nullptr },
    { "arrow.up.circle", "go-up-symbolic", nullptr },
    { "arrow.up.forward.app", "send-to-symbolic", nullptr },
    { "arrow.up.left.and.arrow.down.right", "view-fullscreen-symbolic", nullptr },
    { "arrow.up.right", nullptr, "arrow-up-right.svg" },
    { "arrow.up.to.line.circle", "go-top-symbolic", nullptr },
    { "arrow.uturn.backward", "edit-undo-symbolic", nullptr },
    { "bell", "preferences-system-notifications-symbolic", nullptr },
    { "bell.and.waves.left.and.right", "alarm-symbolic", nullptr },
    { "bell.badge", "preferences-system-notifications-symbolic", nullptr },
    { "binoculars", "edit-find-symbolic", nullptr },
    { "bolt", "weather-storm-symbolic", nullptr },
    { "bolt.horizontal.circle", "weather-storm-symbolic", nullptr },
    { "books.vertical", "accessories-dictionary-symbolic", nullptr },
    { "bookmark", "user-bookmarks-symbolic", nullptr },
    { "binoculars.fill", "edit-find-symbolic", nullptr },
    { "bold", "format-text-bold-symbolic", nullptr },
    { "brain", nullptr, "brain.svg" },
    { "brain.head.profile", nullptr, "brain.svg" },
    { "bubble.left.and.bubble.right", nullptr, "bubble-text.svg" },
    { "building.2", "network-server-symbolic", nullptr },
    { "calendar", "x-office-calendar-symbolic", nullptr },
    { "calendar.badge.checkmark", "x-office-calendar-symbolic", nullptr },
    { "calendar.badge.exclamationmark", "appointment-missed-symbolic", nullptr },
    { "calendar.badge.plus", "appointment-new-symbolic", nullptr },
    { "character.bubble", nullptr, "bubble-text.svg" },
    { "character.cursor.ibeam", "insert-text-symbolic", nullptr },
    { "chart.bar.doc.horizontal", nullptr, "chart.svg" },
    { "chart.bar.xaxis", nullptr, "chart.svg" },
    { "chart.dots.scatter", nullptr, "graph.svg" },
    { "chart.line.uptrend.xyaxis", nullptr, "chart.svg" },
    { "chart.line.uptrend.xyaxis.circle", nullptr, "chart.svg" },
    { "checklist", "checkbox-checked-symbolic", nullptr },
    { "checklist.checked", "checkbox-checked-symbolic", nullptr },
    { "checkmark", "object-select-symbolic", nullptr },
    { "checkmark.circle", "emblem-ok-symbolic", nullptr },
    { "checkmark.circle.fill", "emblem-ok-symbolic", nullptr },
    { "checkmark.seal", "emblem-default-symbolic", nullptr },
    { "checkmark.seal.fill", "emblem-default-symbolic", nullptr },
    { "checkmark.shield", "security-high-symbolic", nullptr },
    { "checkmark.square.fill", "checkbox-checked-symbolic", nullptr },
    { "chevron.backward", "go-previous-symbolic", nullptr },
    { "chevron.down", "pan-down-symbolic", nullptr },
    { "chevron.forward.2", "media-seek-forward-symbolic", nullptr },
    { "chevron.left", "go-previous-symbolic", nullptr },
    { "chevron.left.chevron.right", nullptr, "code.svg" },
    { "chevron.right", "go-next-symbolic", nullptr },
    { "chevron.up", "pan-up-symbolic", nullptr },
    { "circle", "radio-symbolic", nullptr },
    { "circle.inset.filled", "radio-checked-symbolic", nullptr },
    { "circle.lefthalf.filled", "display-brightness-symbolic", nullptr },
    { "clock", "document-open-recent-symbolic", nullptr },
    { "clock.arrow.circlepath", "document-open-recent-symbolic", nullptr },
    { "clock.badge.exclamationmark", "alarm-symbolic", nullptr },
    { "command", "input-keyboard-symbolic", nullptr },
    { "cpu", nullptr, "cpu.svg" },
    { "cube", "package-x-generic-symbolic", nullptr },
    { "curlybraces", nullptr, "braces.svg" },
    { "desktopcomputer", "computer-symbolic", nullptr },
    { "doc", "text-x-generic-symbolic", nullptr },
    { "doc.badge.plus", "document-new-symbolic", nullptr },
    { "doc.on.clipboard", "edit-paste-symbolic", nullptr },
    { "doc.on.doc", "edit-copy-symbolic", nullptr },
    { "doc.on.doc.fill", "edit-copy-symbolic", nullptr },
    { "doc.richtext", "x-office-document-symbolic", nullptr },
    { "doc.text", "text-x-generic-symbolic", nullptr },
    { "doc.text.fill", "text-x-generic-symbolic", nullptr },
    { "doc.text.magnifyingglass", "system-search-symbolic", nullptr },
    { "dollarsign.circle", nullptr, "dollar.svg" },
    { "ear", "audio-headphones-symbolic", nullptr },
    { "envelope", "mail-unread-symbolic", nullptr },
    { "exclamationmark.arrow.circlepath", "view-refresh-symbolic", nullptr },
    { "exclamationmark.bubble", nullptr, "bubble-exclamation.svg" },
    { "ellipsis", "view-more-horizontal-symbolic", nullptr },
    { "ellipsis.circle", "view-more-horizontal-symbolic", nullptr },
    { "exclamationmark.circle", "dialog-error-symbolic", nullptr },
    { "exclamationmark.circle.fill", "dialog-error-symbolic", nullptr },
    { "exclamationmark.shield.fill", "security-low-symbolic", nullptr },
    { "exclamationmark.triangle", "dialog-warning-symbolic", nullptr },
    { "exclamationmark.triangle.fill", "dialog-warning-symbolic", nullptr },
    { "externaldrive.badge.icloud", "folder-remote-symbolic", nullptr },
    { "externaldrive.badge.xmark", "drive-harddisk-symbolic", nullptr },
    { "eye", "view-reveal-symbolic", nullptr },
    { "eye.slash", "view-conceal-symbolic", nullptr },
    { "film", "video-x-generic-symbolic", nullptr },
    { "flame", nullptr, "flame.svg" },
    { "flame.fill", nullptr, "flame.svg" },
    { "folder", "folder-symbolic", nullptr },
    { "folder.badge.plus", "folder-new-symbolic", nullptr },
    { "gearshape", "emblem-system-symbolic", nullptr },
    { "gearshape.2", "applications-engineering-symbolic", nullptr },
    { "globe", "web-browser-symbolic", nullptr },
    { "graduationcap", "accessories-dictionary-symbolic", nullptr },
    { "hammer", "applications-engineering-symbolic", nullptr },
    { "hand.raised", "changes-prevent-symbolic", nullptr },
    { "hand.thumbsdown", nullptr, "thumbsdown.svg" },
    { "hand.thumbsdown.fill", nullptr, "thumbsdown-fill.svg" },
    { "hand.thumbsup", nullptr, "thumbsup.svg" },
    { "hand.thumbsup.fill", nullptr, "thumbsup-fill.svg" },
    { "heart.text.square", "emblem-favorite-symbolic", nullptr },
    { "italic", "format-text-italic-symbolic", nullptr },
    { "key", "dialog-password-symbolic", nullptr },
    { "laptopcomputer", "computer-symbolic", nullptr },
    { "largecircle.fill.circle", "radio-checked-symbolic", nullptr },
    { "lightbulb", nullptr, "lightbulb.svg" },
    { "line.3.horizontal.decrease.circle", "view-list-symbolic", nullptr },
    { "link", "insert-link-symbolic", nullptr },
    { "link.badge.plus", "insert-link-symbolic", nullptr },
    { "list.bullet.clipboard", "view-list-bullet-symbolic", nullptr },
    { "list.bullet.rectangle", "view-list-bullet-symbolic", nullptr },
    { "location.north.line", "find-location-symbolic", nullptr },
    { "location.north.line.fill", "find-location-symbolic", nullptr },
    { "lock.laptopcomputer", "changes-prevent-symbolic", nullptr },
    { "lock.shield", "security-high-symbolic", nullptr },
    { "macwindow", "window-new-symbolic", nullptr },
    { "magnifyingglass", "system-search-symbolic", nullptr },
    { "map", "mark-location-symbolic", nullptr },
    { "mic", "audio-input-microphone-symbolic", nullptr },
    { "mic.fill", "audio-input-microphone-symbolic", nullptr },
    { "minus.circle", "list-remove-symbolic", nullptr },
    { "music.note.tv", "tv-symbolic", nullptr },
    { "n.square", nullptr, "n-square.svg" },
    { "network", "network-wired-symbolic", nullptr },
    { "note", "text-x-generic-symbolic", nullptr },
    { "note.text", "accessories-text-editor-symbolic", nullptr },
    { "number", "view-list-ordered-symbolic", nullptr },
    { "paperclip", "mail-attachment-symbolic", nullptr },
    { "paperplane", "mail-send-symbolic", nullptr },
    { "paperplane.circle", "mail-send-symbolic", nullptr },
    { "pause.circle", "media-playback-pause-symbolic", nullptr },
    { "pause.circle.fill", "media-playback-pause-symbolic", nullptr },
    { "pause.fill", "media-playback-pause-symbolic", nullptr },
    { "pencil", "document-edit-symbolic", nullptr },
    { "person.2", "system-users-symbolic", nullptr },
    { "person.2.crop.square.stack", "system-users-symbolic", nullptr },
    { "person.2.wave.2", "system-users-symbolic", nullptr },
    { "person.badge.key", "dialog-password-symbolic", nullptr },
    { "person.badge.plus", "contact-new-symbolic", nullptr },
    { "person.crop.circle", "avatar-default-symbolic", nullptr },
    { "person.crop.circle.badge.checkmark", nullptr, "person-check.svg" },
    { "person.crop.circle.badge.plus", "contact-new-symbolic", nullptr },
    { "person.crop.circle.badge.questionmark", "avatar-default-symbolic", nullptr },
    { "person.crop.circle.dashed", "avatar-default-symbolic", nullptr },
    { "person.crop.rectangle.stack", "x-office-address-book-symbolic", nullptr },
    { "person.crop.square.filled.and.at.rectangle", "contact-new-symbolic", nullptr },
    { "person.text.rectangle", "x-office-address-book-symbolic", nullptr },
    { "phone.badge.checkmark", "call-start-symbolic", nullptr },
    { "photo", "image-x-generic-symbolic", nullptr },
    { "play.fill", "media-playback-start-symbolic", nullptr },
    { "plus", "list-add-symbolic", nullptr },
    { "plus.circle.fill", "list-add-symbolic", nullptr },
    { "point.3.connected.trianglepath.dotted", nullptr, "graph.svg" },
    { "power", "system-shutdown-symbolic", nullptr },
    { "puzzlepiece.extension", "application-x-addon-symbolic", nullptr },
    { "questionmark.bubble", nullptr, "bubble-question.svg" },
    { "questionmark.bubble.fill", nullptr, "bubble-question.svg" },
    { "quote.opening", nullptr, "quote.svg" },
    { "record.circle", "media-record-symbolic", nullptr },
    { "rectangle.3.group", "x-office-presentation-symbolic", nullptr },
    { "rectangle.inset.topright.filled", "view-pin-symbolic", nullptr },
    { "rectangle.on.rectangle", "x-office-presentation-symbolic", nullptr },
    { "scope", nullptr, "target.svg" },
    { "server.rack", "network-server-symbolic", nullptr },
    { "shield", "security-medium-symbolic", nullptr },
    { "shield.lefthalf.filled", "security-medium-symbolic", nullptr },
    { "shippingbox", "package-x-generic-symbolic", nullptr },
    { "sparkle.magnifyingglass", "edit-find-symbolic", nullptr },
    { "sparkles", nullptr, "sparkles.svg" },
    { "speaker.wave.3.fill", "audio-volume-high-symbolic", nullptr },
    { "speedometer", nullptr, "gauge.svg" },
    { "square", "checkbox-symbolic", nullptr },
    { "square.and.arrow.down", "document-save-symbolic", nullptr },
    { "square.and.arrow.down.on.square", "document-save-symbolic", nullptr },
    { "square.and.arrow.up", "document-send-symbolic", nullptr },
    { "square.and.pencil", "document-new-symbolic", nullptr },
    { "square.grid.2x2", "view-app-grid-symbolic", nullptr },
    { "square.grid.3x3", "view-app-grid-symbolic", nullptr },
    { "square.stack.3d.up", nullptr, "stack.svg" },
    { "stethoscope", nullptr, "stethoscope.svg" },
    { "stop.circle", "media-playback-stop-symbolic", nullptr },
    { "stop.fill", "media-playback-stop-symbolic", nullptr },
    { "tablecells", "x-office-spreadsheet-symbolic", nullptr },
    { "tablecells.badge.ellipsis", "x-office-spreadsheet-symbolic", nullptr },
    { "tag", nullptr, "tag.svg" },
    { "target", nullptr, "target.svg" },
    { "testtube.2", nullptr, "testtube.svg" },
    { "text.badge.minus", "list-remove-symbolic", nullptr },
    { "text.badge.plus", "list-add-symbolic", nullptr },
    { "text.badge.star", "starred-symbolic", nullptr },
    { "text.badge.xmark", "format-text-strikethrough-symbolic", nullptr },
    { "text.book.closed", "accessories-dictionary-symbolic", "book.svg" },
    { "text.bubble", nullptr, "bubble-text.svg" },
    { "text.magnifyingglass", "edit-find-symbolic", nullptr },
    { "text.page.badge.magnifyingglass", "edit-find-symbolic", nullptr },
    { "textformat", "edit-clear-all-symbolic", nullptr },
    { "textformat.size", "font-select-symbolic", nullptr },
    { "textformat.size.larger", "zoom-in-symbolic", nullptr },
    { "textformat.size.smaller", "zoom-out-symbolic", nullptr },
    { "timer", "alarm-symbolic", nullptr },
    { "trash", "user-trash-symbolic", nullptr },
    { "tray.and.arrow.down", "document-save-symbolic", nullptr },
    { "underline", "format-text-underline-symbolic", nullptr },
    { "video", "camera-video-symbolic", nullptr },
    { "wand.and.stars", nullptr, "wand.svg" },
    { "waveform", nullptr, "waveform.svg" },
    { "waveform.badge.checkmark", nullptr, "waveform.svg" },
    { "waveform.badge.exclamationmark", nullptr, "waveform.svg" },
    { "waveform.badge.magnifyingglass", nullptr, "waveform.svg" },
    { "waveform.badge.mic", "audio-input-microphone-symbolic", nullptr },
    { "waveform.badge.minus", nullptr, "waveform.svg" },
    { "waveform.path.ecg", nullptr, "waveform.svg" },
    { "xmark", "window-close-symbolic", nullptr },
    { "xmark.circle.fill", "window-close-symbolic", nullptr },
};

// An exact, case-sensitive lookup: no suffix is stripped, so `bolt.fill` is not answered by the
// `bolt` row, and a variant needs a row of its own. Rows may share a picture, as `doc.text` and
// `doc.text.fill` do. The result points into the static table and stays valid for the life of the
// program; null means the symbol has no row.
const Icons::Mapping *find(QStringView symbol)
{
    // Built on the first call and only read afterwards. The language runs the initialisation of a
    // local static once, even when two threads arrive together.
    static const QHash<QString, const Icons::Mapping *> index = [] {
        QHash<QString, const Icons::Mapping *> built;
        // The loop variable must be a reference: the hash stores the address of the row, and the
        // address of a copy would dangle after its turn. A symbol written twice would leave only
        // its later row in the hash, while `table` would still list both.
        for (const Icons::Mapping &mapping : mappings)
            built.insert(QString::fromLatin1(mapping.symbol), &mapping);
        return built;
    }();
    // A missing key gives the default value, which is null for a pointer.
    return index.value(symbol.toString());
}

} // namespace

// Shows the same rows that `find` indexes, in the order they are written, which is not strictly
// alphabetical. Nothing is copied. Either name in a row may be null, so a caller has to test
// `themeName` and `own` before making strings of them.
std::span<const Icons::Mapping> Icons::table()
{
    return mappings;
}

// Tries the theme name first and our own picture second. `brain` has no theme name and goes
// straight to `:/icons/brain.svg`; `trash` has only a theme name, so the theme's answer is final;
// `text.book.closed` has both, and `book.svg` is used only when neither the desktop's theme nor
// the fallback has the named icon.
QIcon Icons::icon(QStringView symbol)
{
    const Mapping *mapping = find(symbol);
    // An unknown symbol is logged but not fatal: the caller gets a null icon, which `tinted` turns
    // into an empty square of the asked size.
    if (!mapping) {
        qCWarning(Log::general).noquote() << u"event=icon_unknown symbol="_s + symbol.toString();
        return {};
    }
    if (mapping->themeName) {
        QIcon themed = QIcon::fromTheme(QString::fromLatin1(mapping->themeName));
        // A null themed icon is still returned when the row has no picture of its own. Falling
        // through with a null `own` would build the bare path `:/icons/`, which names no picture.
        // Such a symbol comes out null without a log line, unlike an unknown one. A row therefore
        // needs at least one of the two names.
        if (!themed.isNull() || !mapping->own)
            return themed;
    }
    return QIcon(u":/icons/"_s + QString::fromLatin1(mapping->own));
}

// Draws the icon, then replaces its colours and keeps its alpha. The canvas is counted in device
// pixels and rounded up: a side of 16 at ratio 1.5 gives 24 pixels, and 15 at 1.25 gives 18.75, so
// 19. The result is a fixed picture, so a change of colour, theme or screen ratio needs a new
// call.
QPixmap Icons::tinted(QStringView symbol, int side, const QColor &color, qreal devicePixelRatio)
{
    const QIcon source = icon(symbol);
    const int pixels = qCeil(side * devicePixelRatio);
    QPixmap result(pixels, pixels);
    // A new pixmap has undefined contents. Clearing it makes the parts the icon does not cover
    // transparent, which the masking below depends on; on an opaque canvas the colour would fill
    // the whole square.
    result.fill(Qt::transparent);
    if (!source.isNull()) {
        QPainter painter(&result);
        painter.drawPixmap(0, 0, source.pixmap(QSize(pixels, pixels)));
        // SourceIn writes the new colour multiplied by the alpha already on the canvas. An opaque
        // colour lands in full where the icon is opaque, at half strength on a soft edge of alpha
        // 0.5, and not at all where the icon is empty. The mode must be set after the icon is
        // drawn, since drawing the icon itself this way on an empty canvas would leave nothing. An
        // icon with an opaque background would come out as a solid square.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    // Set last, so that the drawing above works in plain pixels. With a ratio of 1.5 set
    // beforehand, a painter unit would be 1.5 pixels wide and a 24-unit icon would spill past the
    // 24-pixel canvas. Afterwards the 24 pixels count as 16 device-independent ones.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

// Changes QIcon settings that hold for the whole process, so it affects theme lookups made
// elsewhere too. A theme the desktop did choose stays in place, with Adwaita behind it. A second
// call adds no folder twice.
void Icons::installFallbackTheme()
{
    // Some platforms (offscreen, bare window managers) search only the resources; the freedesktop
    // folders are where the themes are.
    QStringList paths = QIcon::themeSearchPaths();
    // The candidates are `.icons` in the home folder and the existing `icons` directories under
    // the generic data locations, on Linux typically `/usr/share/icons` among them. The user's own
    // folders come before the system's.
    const QStringList folders = QStringList { QDir::homePath() + u"/.icons"_s }
        + QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, u"icons"_s, QStandardPaths::LocateDirectory);
    // Folders are appended, so the paths the platform already had keep their priority. The `isDir`
    // test matters for `.icons`, whose path is put together without a look at the disk;
    // `locateAll` returns only directories that exist.
    for (const QString &folder : folders)
        if (!paths.contains(folder) && QFileInfo(folder).isDir())
            paths << folder;
    QIcon::setThemeSearchPaths(paths);
    // Consulted when the current theme has no icon of the asked name, so in `icon` Adwaita comes
    // before our own pictures. It has to be in one of the search paths to answer; without it, rows
    // with no `own` picture can come out null.
    QIcon::setFallbackThemeName(u"Adwaita"_s);
    // Without a desktop theme (offscreen, or a bare window manager) Qt names none; Adwaita then
    // answers as the theme itself.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor")
        QIcon::setThemeName(u"Adwaita"_s);
}

} // namespace velmora
