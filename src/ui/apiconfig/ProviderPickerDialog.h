#pragma once

#include "core/platform/Json.h"

#include <QDialog>
#include <QList>
#include <optional>

class QListWidget;

namespace vanti::ui {

// "Select Provider": the built-in presets in table order, only the "cn" ones unless showAll.
// A click on a row closes the dialog as accepted with selected().
class ProviderPickerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ProviderPickerDialog(bool showAll, QWidget *parent = nullptr);

    static QList<Record> presetsFor(bool showAll);
    std::optional<Record> selected() const { return m_selected; }
    QListWidget *list() const { return m_list; }
    void choose(int row);

private:
    QList<Record> m_presets;
    QListWidget *m_list = nullptr;
    std::optional<Record> m_selected;
};

} // namespace vanti::ui
