#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;
class QToolButton;

namespace vanti::ui {

// An expandable settings tile for the colours of one side of a conversation: normal, italic
// and bold text, the blockquote background and the nickname background. Closed, it shows the
// title and swatches (normal always, italic/bold only when custom, blockquote always); open,
// one row per colour whose swatch opens ColorPickerDialog.
//
// The tile stores nothing: each choice is reported through the signals as (colour, custom
// flag): a confirmed colour with true (also when it equals the default), Reset with the
// default (white for text, black for backgrounds) and false, Cancel not at all. The page
// answers with the setters.
class TextStyleColorSelector : public QWidget
{
    Q_OBJECT
public:
    enum Row { Normal = 0, Italic, Bold, Blockquote, Nickname, RowCount };

    explicit TextStyleColorSelector(const QString &title, QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setNormalColor(const QColor &color);
    void setItalicColor(const QColor &color);
    void setBoldColor(const QColor &color);
    void setUseCustomItalicColor(bool custom);
    void setUseCustomBoldColor(bool custom);
    void setBlockquoteBackgroundColor(const QColor &color);
    void setNicknameBackgroundColor(const QColor &color);

    QColor color(Row row) const { return m_colors[row]; }
    static QColor defaultColor(Row row);

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // The swatches of the closed tile, in order, as their colours.
    QList<QColor> headerSwatchColors() const;
    // The open tile's swatch button of a row.
    QToolButton *rowSwatch(Row row) const { return m_rowSwatches[row]; }

public Q_SLOTS:
    // Opens the picker for a row (what clicking its swatch does).
    void pickColor(TextStyleColorSelector::Row row);

Q_SIGNALS:
    void normalColorChanged(const QColor &color, bool useCustom);
    void italicColorChanged(const QColor &color, bool useCustom);
    void boldColorChanged(const QColor &color, bool useCustom);
    void blockquoteBackgroundChanged(const QColor &color, bool useCustom);
    void nicknameBackgroundChanged(const QColor &color, bool useCustom);

private:
    void report(Row row, const QColor &color, bool useCustom);
    void refresh();

    QColor m_colors[RowCount];
    bool m_useCustomItalic = false;
    bool m_useCustomBold = false;
    bool m_expanded = false;
    QToolButton *m_header = nullptr;
    QLabel *m_title = nullptr;
    QList<QLabel *> m_headerSwatches;
    QLabel *m_arrow = nullptr;
    QWidget *m_body = nullptr;
    QToolButton *m_rowSwatches[RowCount] = {};
};

} // namespace vanti::ui
