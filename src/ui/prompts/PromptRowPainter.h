#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;

namespace vanti::ui {

// The parts of a prompt row a click can mean; the list view reports them, the page acts.
enum class PromptRowPart {
    None,
    Row,    // the row itself (folds or ticks it)
    Status, // the status label
    Role,   // the role label
    Group,  // the group label
    Fold,   // the fold indicator
    More,   // the "…" button
    Handle, // the drag handle
    Tick,   // the tick box of multi-select mode
    Switch  // the switch of the per-chat picker
};

// One small label of a row: a bordered box whose text, icon and border take the colour, filled
// with it at low opacity.
struct PromptChip
{
    QString text;
    QString icon; // a ShellTheme icon, or none
    QColor color;
    PromptRowPart part = PromptRowPart::None; // None: the label does not react
};

// One control before or after the text of a row.
struct PromptRowControl
{
    PromptRowPart part = PromptRowPart::None;
    QSize size;
};

// A row as both prompt lists draw it: a card with controls before and after the text, a bold
// title, a wrapping line of labels and, unfolded, the content in a shaded box under a divider.
struct PromptRowLook
{
    QString title;
    QList<PromptChip> chips;
    QList<PromptRowControl> leading;  // before the text, from the card's edge
    QList<PromptRowControl> trailing; // after the text, from the text to the card's edge
    bool unfolded = false;
    QString content;
};

struct PromptRowGeometry
{
    QRect card;
    QRect title;
    QList<QRect> chips;
    QList<QRect> leading;
    QList<QRect> trailing;
    int dividerY = -1;  // unfolded only
    QRect contentBox;   // unfolded only
    int height = 0;     // of the whole row, margins included
};

// Lays out, paints and hit-tests prompt rows for a list delegate. Text widths and content
// heights are cached, so that a view can ask for the size of thousands of rows at once.
class PromptRowPainter
{
public:
    // The row's layout within the width of `rect`, from its top.
    PromptRowGeometry layout(const PromptRowLook &look, const QRect &rect, const QFont &font) const;
    // The card, title, labels and content; the owner paints the controls into their rects.
    void paint(QPainter *painter, const PromptRowLook &look, const PromptRowGeometry &geometry,
               const QFont &font, bool hovered, bool current,
               PromptRowPart hoveredPart = PromptRowPart::None) const;
    static PromptRowPart partAt(const PromptRowLook &look, const PromptRowGeometry &geometry,
                                const QPoint &pos);

    // An icon control ("more", "drag", "chevron-down", ...) centred in its rect, with a round
    // highlight while the pointer is on it.
    static void paintIconControl(QPainter *painter, const QRect &rect, const QString &icon,
                                 const QColor &color, bool hovered);
    static void paintTickBox(QPainter *painter, const QRect &rect, bool checked, bool hovered);

    // The colour of the labels named tertiary: the theme has no tertiary colour, so the
    // secondary one stands in.
    static QColor tertiaryColor();

    static QFont titleFont(const QFont &base);
    static QFont chipFont(const QFont &base);

private:
    // Forgets the measures when the font changes, also when only its resolution does (a view
    // measures rows before it is on a screen).
    void useFont(const QFont &font) const;
    int chipWidth(const PromptChip &chip, const QFont &font) const;
    int contentHeight(const QString &content, const QFont &font, int width) const;

    mutable QFont m_cachedFor;
    mutable qreal m_cachedHeight = -1;
    mutable QHash<QString, int> m_chipWidths;
    mutable QHash<QPair<size_t, int>, int> m_contentHeights;
};

} // namespace vanti::ui
