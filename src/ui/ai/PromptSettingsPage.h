#pragma once

#include "core/platform/Json.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QToolButton;

namespace vanti::ui {

class PromptEditDialog;

// The list of the overridable prompt templates with their overrides ("custom_prompts"). Each
// change is applied to the list first and then stored whole, at once.
class PromptSettingsPage : public QWidget
{
    Q_OBJECT
public:
    explicit PromptSettingsPage(QWidget *parent = nullptr);

    // Rebuilds the rows: names, descriptions and built-in texts follow the current language.
    void refresh();

    const Record &customPrompts() const { return _customPrompts; }
    // True when the stored overrides could not be read: the page then changes nothing, so that
    // the stored value is not overwritten.
    bool isReadOnly() const { return m_unreadable; }

    // Opens the editor of one key (as activating its row does).
    void editPrompt(const QString &key);
    // Opens the confirmation of Reset all.
    void resetAll();

private:
    QList<QPair<QString, QString>> _getAvailablePrompts() const;
    void _load();
    void _save();
    void _editPrompt(const QString &key, const QString &builtIn);
    void _applyEdit(const QString &key, const QString &builtIn,
                    const std::optional<QString> &value);
    QWidget *makeRow(const QString &key) const;

    Record _customPrompts = Record::object();
    bool _isLoading = true;
    bool m_unreadable = false;

    QLabel *m_notice = nullptr;
    QListWidget *m_list = nullptr;
    QToolButton *m_resetAllButton = nullptr;
    QPointer<QWidget> m_openDialog;
};

} // namespace vanti::ui
