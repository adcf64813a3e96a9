#pragma once

#include <QList>
#include <QWidget>

class QToolButton;
class QButtonGroup;

namespace vanti::ui {

// The bar of the five tab destinations below the tab pages: an outline icon and a label each,
// the selected one marked.
class BottomNavigationBar : public QWidget
{
    Q_OBJECT
public:
    struct Destination
    {
        const char *icon;
        const char *labelZh;
        const char *labelEn;
    };

    BottomNavigationBar(QList<Destination> destinations, QWidget *parent = nullptr);

    void setSelected(int index);
    int selected() const { return m_selected; }
    QString label(int index) const;
    QToolButton *button(int index) const { return m_buttons.value(index); }
    // Whether the button shows the focus ring: only while it has a focus that the keyboard
    // gave it (Tab), never after a click or when the window first shows.
    static bool showsFocusRing(const QToolButton *button);

Q_SIGNALS:
    void tapped(int index);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void recolour();

    QList<Destination> m_destinations;
    QList<QToolButton *> m_buttons;
    int m_selected = 0;
};

} // namespace vanti::ui
