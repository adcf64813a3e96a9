#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <QList>
#include <QSet>
#include <QString>

class QCheckBox;
class QPushButton;

namespace vanti::ui {

// The chats stored in the cloud, one row each: a tick box, the title with a mark saying
// whether the chat is already here (tick) or only in the cloud (cloud), and the id in faint
// text. "Import" is enabled while at least one row is ticked; it and "Cancel" close the dialog.
class CloudImportDialog : public QDialog
{
    Q_OBJECT
public:
    // `entries`: the dialog entries {"id", "title", "exists", "record"}, in the cloud's order.
    explicit CloudImportDialog(const QList<Record> &entries, QWidget *parent = nullptr);

    // The ids ticked now.
    const QSet<QString> &chosenIds() const { return m_chosen; }
    QList<QCheckBox *> ticks() const { return m_ticks; }
    QPushButton *importButton() const { return m_import; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setChosen(const QString &id, bool chosen);

    QSet<QString> m_chosen;
    QList<QCheckBox *> m_ticks;
    QStringList m_ids; // the id of each row
    QPushButton *m_import = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace vanti::ui
