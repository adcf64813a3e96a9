#pragma once

#include <QWidget>

class QLabel;

namespace vanti::ui {

// A tab whose content arrives with a later subsystem: the tab's title over an empty page.
class TabPlaceholderPage : public QWidget
{
    Q_OBJECT
public:
    TabPlaceholderPage(const char *titleZh, const char *titleEn, QWidget *parent = nullptr);

    QString title() const;
    int refreshCount() const { return m_refreshes; }

public Q_SLOTS:
    // The tab's refresh-on-enter hook.
    void refreshTab() { ++m_refreshes; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void retranslate();

    const char *m_zh;
    const char *m_en;
    QLabel *m_title = nullptr;
    int m_refreshes = 0;
};

} // namespace vanti::ui
