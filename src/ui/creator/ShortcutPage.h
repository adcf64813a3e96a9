#pragma once

#include "core/creator/ShortcutFavorites.h"

#include <QHash>
#include <QWidget>
#include <memory>

class QGridLayout;
class QVBoxLayout;

namespace vanti {
class StorageService;
}

namespace vanti::ui {

class ShortcutSection;
class ShortcutTile;

// The first page of the creator tools' panel: the shortcut tiles in two sections, the
// favourites above (stored in the user's order) and the others below. A click opens the global
// chat settings or pushes the shortcut's page on the navigator that holds this page; tiles move
// between and within the sections by dragging, or through each tile's menu.
class ShortcutPage : public QWidget
{
    Q_OBJECT
public:
    explicit ShortcutPage(QWidget *parent = nullptr);
    ~ShortcutPage() override;

    const ShortcutFavorites &state() const { return m_state; }
    // The tile of an id as shown now (null when hidden).
    ShortcutTile *tile(const QString &id) const { return m_tiles.value(id); }
    ShortcutSection *favoritesSection() const { return m_favoritesSection; }
    ShortcutSection *othersSection() const { return m_othersSection; }

    // The label and the icon of an id, in the current language.
    static QString _labelFor(const QString &id);
    static QString _iconFor(const QString &id);

    void _onTap(const QString &id);

protected:
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void dropOnTile(const QString &dragged, const QString &target);
    void dropOnArea(const QString &dragged, ShortcutFavorites::Section section);
    void moveToOtherSection(const QString &id);
    void applyChange(bool favoritesChanged);
    void _saveFavorites();
    ShortcutTile *makeTile(const QString &id, ShortcutFavorites::Section section);

    std::unique_ptr<StorageService> m_storage;
    ShortcutFavorites m_state;
    ShortcutSection *m_favoritesSection = nullptr;
    ShortcutSection *m_othersSection = nullptr;
    QHash<QString, ShortcutTile *> m_tiles;
    // The tiles are rebuilt after a drag, never while the dragged tile is still in its drag.
    bool m_inDrag = false;
    bool m_rebuildAfterDrag = false;
};

// One section of the page: a rounded box laying its tiles out two to a row; a dragged id over
// its free area shows a dashed placeholder at its end and is appended there when released.
class ShortcutSection : public QWidget
{
    Q_OBJECT
public:
    ShortcutSection(ShortcutFavorites::Section section, QWidget *parent = nullptr);

    ShortcutFavorites::Section section() const { return m_section; }
    void setTiles(const QList<ShortcutTile *> &tiles);
    void setAreaHover(bool hover);
    bool areaHover() const { return m_placeholder != nullptr; }

Q_SIGNALS:
    void droppedOnArea(const QString &draggedId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void layOut();

    ShortcutFavorites::Section m_section;
    QGridLayout *m_grid = nullptr;
    QList<ShortcutTile *> m_tiles;
    QWidget *m_placeholder = nullptr;
};

} // namespace vanti::ui
