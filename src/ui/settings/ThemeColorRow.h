#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace vanti::ui {

// The theme colour row: the six presets, then the history colours, then the picker button.
// A dot sets the seed colour; a picked colour also enters the history.
class ThemeColorRow : public QWidget
{
    Q_OBJECT
public:
    explicit ThemeColorRow(QWidget *parent = nullptr);

    // Re-reads the history.
    void refresh();
    QList<QColor> shownColors() const { return m_colors; }
    void chooseColor(const QColor &color);
    // The picker button's action.
    void pickColor();

Q_SIGNALS:
    void themeChanged();

private:
    QToolButton *makeDot(const QColor &color);
    QHBoxLayout *m_dots = nullptr;
    QList<QColor> m_colors;
};

} // namespace vanti::ui
