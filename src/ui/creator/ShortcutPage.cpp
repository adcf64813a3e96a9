/*
 * Shows shortcuts as tiles in two sections, favourites and others, which can be rearranged by
 * dragging or by a tile's move request. Such changes share one path: the id reaches dropOnTile()
 * or dropOnArea(), m_state applies the change, and applyChange() saves the favourites if they
 * changed and asks for a rebuild. rebuild() makes all tiles anew from m_state, so a tile pointer
 * is good only until the next rebuild. While a drag runs the rebuild is put off, because the
 * dragged tile is still in use. A tap opens the chat settings or pushes the tile's route.
 */
#include "ui/creator/ShortcutPage.h"

#include "core/platform/Bilingual.h"
#include "core/platform/PreferenceStore.h"
#include "core/storage/StorageService.h"
#include "ui/common/AppNavigator.h"
#include "ui/common/ShellTheme.h"
#include "ui/creator/ShortcutTile.h"
#include "ui/settings/GlobalChatSettings.h"
#include "ui/settings/SettingsHooks.h"

#include <QDragEnterEvent>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <utility>

namespace vanti::ui {

namespace {
constexpr int kGap = 12;

// The placeholder a section shows at its end while a dragged id hovers over its free area.
class DashedPlaceholder : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintDashedBox(painter, rect());
    }
};

// One known shortcut: id is the key for infoFor() and the last part of the route, zh and en are
// the label pair for T::pick(), and icon must be plain Latin-1, as _iconFor() reads it so.
struct ShortcutInfo
{
    const char *id;
    const char *zh;
    const char *en;
    const char *icon;
};

// The icons are the app's line icons, picked by meaning.
constexpr ShortcutInfo kShortcuts[] = {
    {"chat", "💬 聊天设置", "💬 Chat Settings", "chat"},
    {"masks", "🎭 面具", "🎭 Masks", "mask"},
    {"knowledge", "📚 知识库", "📚 Knowledge", "book"},
    {"custom_prompts", "🧩 自定义提示词", "🧩 Custom Prompts", "puzzle"},
    {"common_texts", "📝 常用文字", "📝 Common Texts", "list"},
    {"injected_prompts", "🔌 注入提示词", "🔌 Injected Prompts", "plug"},
    {"eventbook", "📘 事件书", "📘 EventBook", "calendar"},
    {"mcp", "🛠 MCP", "🛠 MCP", "server"},
    {"livepage", "🧪 LivePage", "🧪 LivePage", "terminal"},
    // Known but not among the page's ids: the cloud service settings.
    {"cloud", "☁️ 云服务", "☁️ Cloud Service", "cloud"},
};

// Returns an entry of the static table, or null for an id it does not hold. Callers need a
// fallback, as stored ids need not be in the table.
const ShortcutInfo *infoFor(const QString &id)
{
    for (const ShortcutInfo &info : kShortcuts)
        if (id == QLatin1String(info.id))
            return &info;
    return nullptr;
}

// For example, "masks" gives "/creator/masks".
QString routeOf(const QString &id)
{
    return QStringLiteral("/creator/") + id;
}

// Looks only at the format, so drags of other content are refused; the id itself is not checked
// here.
bool isDraggedShortcut(const QMimeData *mime)
{
    return mime && mime->hasFormat(QString::fromLatin1(ShortcutTile::mimeType()));
}
} // namespace

// ---- ShortcutSection ----

ShortcutSection::ShortcutSection(ShortcutFavorites::Section section, QWidget *parent)
    : QWidget(parent), m_section(section)
{
    setObjectName(section == ShortcutFavorites::Section::Favorites
                      ? QStringLiteral("favoritesSection")
                      : QStringLiteral("othersSection"));
    setAcceptDrops(true);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(kGap, kGap, kGap, kGap);
    m_grid->setHorizontalSpacing(kGap);
    m_grid->setVerticalSpacing(kGap);
    // Equal stretch shares the spare width evenly between the two columns.
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    // An empty section still offers room to drop on.
    setMinimumHeight(ShortcutTile::kHeight + 2 * kGap);
}

void ShortcutSection::setTiles(const QList<ShortcutTile *> &tiles)
{
    // Old tiles leave the screen at once but are deleted only from the event loop, so a tile whose
    // handler is still running is not destroyed under it.
    for (ShortcutTile *tile : std::as_const(m_tiles)) {
        m_grid->removeWidget(tile);
        tile->hide();
        tile->deleteLater();
    }
    m_tiles = tiles;
    layOut();
}

// Fills the grid row by row, two to a row. It can run again with the same tiles, since adding a
// widget that is already in the grid moves it instead of doubling it.
void ShortcutSection::layOut()
{
    int i = 0;
    for (ShortcutTile *tile : std::as_const(m_tiles)) {
        // makeTile() creates tiles without a parent; here the section becomes their owner.
        // Changing the parent hides a widget, hence the show() below.
        tile->setParent(this);
        // Index 3 goes to row 1, column 1. After five tiles i is 5, so the placeholder lands in
        // row 2, column 1.
        m_grid->addWidget(tile, i / 2, i % 2);
        tile->show();
        ++i;
    }
    if (m_placeholder) {
        m_grid->addWidget(m_placeholder, i / 2, i % 2);
        m_placeholder->show();
    }
}

void ShortcutSection::setAreaHover(bool hover)
{
    // A repeated call with the same state changes nothing, so no second placeholder is made.
    if (hover == areaHover())
        return;
    if (hover) {
        m_placeholder = new DashedPlaceholder(this);
        m_placeholder->setObjectName(QStringLiteral("dropPlaceholder"));
        m_placeholder->setFixedHeight(ShortcutTile::kHeight);
        // Only a picture: drops over it belong to the section.
        m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
        layOut();
    } else {
        // The placeholder was the last item, so the tiles keep their cells and need no new layout.
        m_grid->removeWidget(m_placeholder);
        delete m_placeholder;
        m_placeholder = nullptr;
    }
}

void ShortcutSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellTheme::scheme().surfaceContainer);
    painter.drawRoundedRect(rect(), 12, 12);
}

void ShortcutSection::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isDraggedShortcut(event->mimeData()))
        return event->ignore();
    // Without accepting the enter event the section would not be sent the drop.
    event->acceptProposedAction();
    setAreaHover(true);
}

void ShortcutSection::dragLeaveEvent(QDragLeaveEvent *)
{
    setAreaHover(false);
}

void ShortcutSection::dropEvent(QDropEvent *event)
{
    // A drop comes in place of a leave event, so the placeholder has to be removed here as well.
    setAreaHover(false);
    if (!isDraggedShortcut(event->mimeData()))
        return event->ignore();
    event->acceptProposedAction();
    // The drag data is the shortcut's id as UTF-8. The section only reports it; the page decides
    // what changes.
    Q_EMIT droppedOnArea(QString::fromUtf8(
        event->mimeData()->data(QString::fromLatin1(ShortcutTile::mimeType()))));
}

// ---- ShortcutPage ----

ShortcutPage::ShortcutPage(QWidget *parent)
    : QWidget(parent), m_storage(std::make_unique<StorageService>())
{
    setObjectName(QStringLiteral("ShortcutPage"));
    // The stored favourites are in memory once the preference store is open.
    m_state.load(m_storage->getShortcutFavorites());

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, so the horizontal scroll bar can stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);
    auto *content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    m_favoritesSection = new ShortcutSection(ShortcutFavorites::Section::Favorites, content);
    m_othersSection = new ShortcutSection(ShortcutFavorites::Section::Others, content);
    auto *divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(
        QStringLiteral("color: %1;").arg(ShellTheme::scheme().outlineVariant.name()));
    auto *hint = new QLabel(content);
    hint->setObjectName(QStringLiteral("hint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                            .arg(ShellTheme::scheme().onSurfaceVariant.name()));
    column->addWidget(m_favoritesSection);
    column->addWidget(divider);
    column->addWidget(m_othersSection);
    column->addWidget(hint);
    column->addStretch(1);
    scroll->setWidget(content);

    // The signal carries only the id; each connection adds the section it came from.
    connect(m_favoritesSection, &ShortcutSection::droppedOnArea, this, [this](const QString &id) {
        dropOnArea(id, ShortcutFavorites::Section::Favorites);
    });
    connect(m_othersSection, &ShortcutSection::droppedOnArea, this, [this](const QString &id) {
        dropOnArea(id, ShortcutFavorites::Section::Others);
    });
    // Comes last, as it reads the loaded m_state, fills both sections and looks up the hint by its
    // object name.
    rebuild();
}

ShortcutPage::~ShortcutPage() = default;

QString ShortcutPage::_labelFor(const QString &id)
{
    const ShortcutInfo *info = infoFor(id);
    // An id outside the table is shown as it is, so it still gets a readable tile.
    return info ? T::pick(info->zh, info->en) : id;
}

QString ShortcutPage::_iconFor(const QString &id)
{
    const ShortcutInfo *info = infoFor(id);
    return info ? QString::fromLatin1(info->icon) : QStringLiteral("list");
}

// Makes one tile without a parent and wires it to the page; setTiles() places it and gives it an
// owner.
ShortcutTile *ShortcutPage::makeTile(const QString &id, ShortcutFavorites::Section section)
{
    auto *tile = new ShortcutTile(id, _labelFor(id), _iconFor(id));
    tile->setMoveLabel(section == ShortcutFavorites::Section::Favorites
                           ? T::pick("移到备选", "Move to Others")
                           : T::pick("移到常用", "Move to Favorites"));
    // Chat is opened by a settings hook and not by a route, so its tile depends on that hook being
    // set. Any other tile needs a known route, the same test _onTap() makes before it navigates.
    const bool available = id == QLatin1String("chat")
                               ? bool(SettingsHooks::chatSettingsEditor())
                               : AppNavigator::hasRoute(routeOf(id));
    tile->setAvailable(available);
    connect(tile, &ShortcutTile::clicked, this, &ShortcutPage::_onTap);
    connect(tile, &ShortcutTile::moveRequested, this, &ShortcutPage::moveToOtherSection);
    connect(tile, &ShortcutTile::droppedOn, this, &ShortcutPage::dropOnTile);
    connect(tile, &ShortcutTile::dragStarted, this, [this] { m_inDrag = true; });
    // std::exchange reads and clears the flag in one step, so several changes during one drag
    // cause a single rebuild. It is queued because the tile sending this signal is itself replaced
    // by the rebuild.
    connect(tile, &ShortcutTile::dragFinished, this, [this] {
        m_inDrag = false;
        if (std::exchange(m_rebuildAfterDrag, false))
            QMetaObject::invokeMethod(this, &ShortcutPage::rebuild, Qt::QueuedConnection);
    });
    // Lets dropOnTile() find the widget for an id.
    m_tiles.insert(id, tile);
    return tile;
}

void ShortcutPage::rebuild()
{
    // Drops only the pointers; setTiles() below disposes of the old widgets.
    m_tiles.clear();
    QList<ShortcutTile *> favorites;
    for (const QString &id : m_state.visibleFavorites())
        favorites << makeTile(id, ShortcutFavorites::Section::Favorites);
    QList<ShortcutTile *> others;
    for (const QString &id : m_state.others())
        others << makeTile(id, ShortcutFavorites::Section::Others);
    m_favoritesSection->setTiles(favorites);
    m_othersSection->setTiles(others);
    // Set here and not in the constructor, so a rebuild after a language change also renews the
    // hint.
    if (auto *hint = findChild<QLabel *>(QStringLiteral("hint")))
        hint->setText(T::pick("长按按钮可在常用与备选之间移动",
                              "Long-press to move between Favorites and Others"));
}

void ShortcutPage::dropOnTile(const QString &dragged, const QString &target)
{
    // The target's section is read from where its tile sits now. An id without a tile gives a null
    // pointer, for which isAncestorOf() returns false, so it counts as one of the others.
    const bool inFavorites = m_favoritesSection->isAncestorOf(m_tiles.value(target));
    applyChange(m_state.dropOnTile(dragged, target,
                                   inFavorites ? ShortcutFavorites::Section::Favorites
                                               : ShortcutFavorites::Section::Others));
}

void ShortcutPage::dropOnArea(const QString &dragged, ShortcutFavorites::Section section)
{
    applyChange(m_state.dropOnArea(dragged, section));
}

// Treated as a drop on the other section's free area, so it is saved and shown in the same way as
// a drag.
void ShortcutPage::moveToOtherSection(const QString &id)
{
    dropOnArea(id, m_state.isFavorite(id) ? ShortcutFavorites::Section::Others
                                          : ShortcutFavorites::Section::Favorites);
}

// The rebuild is requested even when the favourites did not change; only the save depends on the
// flag.
void ShortcutPage::applyChange(bool favoritesChanged)
{
    if (favoritesChanged)
        _saveFavorites();
    // After the event that asked for it: the tile that took the drop is among those replaced,
    // and the dragged one only once its drag has returned.
    if (m_inDrag)
        m_rebuildAfterDrag = true;
    else
        QMetaObject::invokeMethod(this, &ShortcutPage::rebuild, Qt::QueuedConnection);
}

void ShortcutPage::_saveFavorites()
{
    // Written on the preference store's worker; a refused write is told to the user there.
    m_storage->saveShortcutFavorites(m_state.favorites());
}

void ShortcutPage::_onTap(const QString &id)
{
    if (id == QLatin1String("chat")) {
        // Inside the panel, which stays shown.
        openGlobalChatSettings(this, this);
        return;
    }
    // An id without a known route does nothing. Pushed anyway, it could reach a navigator's
    // builder for unknown routes, which in the floating panel opens another shortcut page. The
    // page may also be in no navigator, hence the null check.
    if (AppNavigator *navigator = AppNavigator::of(this); navigator && AppNavigator::hasRoute(routeOf(id)))
        navigator->pushNamed(routeOf(id));
}

void ShortcutPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Tile labels are picked when the tiles are made, so a new language needs new tiles.
    if (event->type() == QEvent::LanguageChange)
        QMetaObject::invokeMethod(this, &ShortcutPage::rebuild, Qt::QueuedConnection);
}

} // namespace vanti::ui
