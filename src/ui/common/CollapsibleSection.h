#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace vanti::ui {

// A titled part of a long form that opens and closes with a click on its header (the role
// editor's advanced, knowledge and regex settings, the backup preview's item lists). It starts closed; its owner keeps whether
// it is open, so a rebuilt form shows it as the user left it.
class CollapsibleSection : public QWidget
{
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString &title, QWidget *parent = nullptr);

    QToolButton *header() const { return m_header; }
    QWidget *body() const { return m_body; }
    QVBoxLayout *bodyLayout() const { return m_bodyLayout; }
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

Q_SIGNALS:
    void openChanged(bool open);

private:
    QToolButton *m_header = nullptr;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    bool m_open = false;
};

} // namespace vanti::ui
