#pragma once

#include "core/platform/Json.h"

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vanti::ui {

class TextareaWithFullScreen;

// The full-page form of one common text, pushed on the navigator of the common texts page: an
// optional name and the text. "Save" hands {"name", "text"} (both trimmed) to whoever pushed
// it; an empty text is refused with a warning and the form stays. The cross leaves without a
// result.
class CommonTextEditPage : public QWidget
{
    Q_OBJECT
public:
    explicit CommonTextEditPage(const Record &record, QWidget *parent = nullptr);

    QLineEdit *nameField() const { return m_name; }
    TextareaWithFullScreen *textField() const { return m_text; }
    QPushButton *saveButton() const { return m_save; }

    // The record as it would be saved, none when the text is empty.
    std::optional<Record> result() const;

Q_SIGNALS:
    void saved(const vanti::Record &record);

private:
    void save();

    QLineEdit *m_name = nullptr;
    TextareaWithFullScreen *m_text = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vanti::ui
