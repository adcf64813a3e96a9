#pragma once

#include <QList>
#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace vanti::ui {

class FlowLayout;

// A row of tabs that wraps onto a second row when the window is too narrow for all of them,
// so that every tab stays in sight and none is cut at the edge (a page with many tabs in the
// app's narrow default window). The selected tab is drawn in the accent colour and underlined.
// Arrow keys move between the tabs.
class WrappingTabBar : public QWidget
{
    Q_OBJECT
public:
    explicit WrappingTabBar(QWidget *parent = nullptr);

    int addTab(const QString &text);
    int count() const { return int(m_tabs.size()); }
    QString tabText(int index) const;
    void setTabText(int index, const QString &text);
    // In the bar's coordinates; empty for an index out of range.
    QRect tabRect(int index) const;
    QToolButton *tabButton(int index) const { return m_tabs.value(index); }

    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restyle();

    FlowLayout *m_flow = nullptr;
    QButtonGroup *m_group = nullptr;
    QList<QToolButton *> m_tabs;
    int m_current = -1;
};

} // namespace vanti::ui
