#pragma once

#include "ui/settings/SettingsStore.h"

#include <QDialog>
#include <QList>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace vanti::ui {

class EnhancedSlider;
class TextareaWithFullScreen;
class ToggleSwitch;

// The application-wide chat settings: message page size, global prompt, history counts and
// character budgets of single and group chats, and the temperature. It stores nothing itself:
// Save validates the four counts, hands the eight values to `onSave` and closes; the cross
// discards the edits.
class ChatConfigDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const ChatSettingsValues &values)>;

    ChatConfigDialog(const ChatSettingsValues &values, SaveCallback onSave,
                     QWidget *parent = nullptr);

    // Opens the dialog window-modal over `parent`; it deletes itself once closed.
    static ChatConfigDialog *open(QWidget *parent, const ChatSettingsValues &values,
                                  SaveCallback onSave);
    // Makes it the settings tab's chat settings editor.
    static void install();

    QPushButton *saveButton() const { return m_save; }
    EnhancedSlider *pageSizeSlider() const { return m_pageSizeSlider; }
    QLabel *pageSizeText() const { return m_pageSizeText; }
    TextareaWithFullScreen *promptField() const { return m_prompt; }
    // History count, character budget, group history count, group character budget.
    QList<QLineEdit *> countFields() const { return m_counts; }
    QList<QLabel *> countErrors() const { return m_errors; }
    ToggleSwitch *temperatureSwitch() const { return m_temperatureSwitch; }
    EnhancedSlider *temperatureSlider() const { return m_temperatureSlider; }
    QLabel *temperatureText() const { return m_temperatureText; }
    int pageSize() const { return m_pageSize; }

    // Save: validates; when every count is valid, hands the values over and closes.
    void _handleSubmit();

private:
    void buildUi();
    QLineEdit *addCountField(QWidget *form, QVBoxLayout *column, const QString &label,
                             const QString &hint);
    bool validate();

    SaveCallback m_onSave;
    int m_pageSize = 100;
    QString m_temperature;
    QStringList m_hints;
    QPushButton *m_save = nullptr;
    EnhancedSlider *m_pageSizeSlider = nullptr;
    QLabel *m_pageSizeText = nullptr;
    TextareaWithFullScreen *m_prompt = nullptr;
    QList<QLineEdit *> m_counts;
    QList<QLabel *> m_errors;
    ToggleSwitch *m_temperatureSwitch = nullptr;
    QWidget *m_temperatureBox = nullptr;
    EnhancedSlider *m_temperatureSlider = nullptr;
    QLabel *m_temperatureText = nullptr;
};

} // namespace vanti::ui
