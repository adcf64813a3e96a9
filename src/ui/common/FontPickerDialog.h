#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QStringList>
#include <optional>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;

namespace vanti::ui {

// Picks a font family for one text style: from the preset and installed names (Preset), by
// typing a name (Manual), or among the user's own font files (Custom, where files are added
// and deleted through FontManagerService). A preview shows the family being considered.
// "Default" stands for the renderer's default family.
//
// Confirm answers the previewed family; "Reset to default" emits resetRequested("Default") and
// answers "Default"; the title bar's reset emits resetRequested("Default") and stays open;
// Cancel and Esc answer nothing.
class FontPickerDialog : public QDialog
{
    Q_OBJECT
public:
    enum Tab { Preset = 0, Manual = 1, Custom = 2 };

    FontPickerDialog(const QString &title, const QString &currentFont,
                     const QStringList &availableFonts, const QStringList &customFonts,
                     bool isLoading, QWidget *parent = nullptr);

    // Opens the dialog and completes when it closes with the chosen family, or nothing.
    static QCoro::Task<std::optional<QString>>
    pick(QWidget *parent, QString title, QString currentFont, QStringList availableFonts,
         QStringList customFonts, bool isLoading, std::function<void(const QString &)> onReset);

    static QString previewSample();

    QString previewFont() const { return m_previewFont; }
    int selectedTab() const { return m_selectedTab; }
    QStringList localCustomFonts() const { return m_localCustomFonts; }
    QLineEdit *fontNameField() const { return m_fontNameField; }
    QListWidget *presetList() const { return m_presetList; }
    // The family answered by Confirm.
    QString answer() const { return m_answer; }

public Q_SLOTS:
    void selectTab(int tab);
    void setPreviewFont(const QString &family);
    void confirm();
    void resetToDefault();
    void resetKeepingOpen();
    // Lets the user pick a ".ttf"/".otf" file and adds it.
    void _addCustomFont();
    // Asks, then deletes a custom family.
    void _deleteCustomFont(const QString &family);

Q_SIGNALS:
    void resetRequested(const QString &family);
    // A custom font was added or deleted.
    void customFontsChanged();

private:
    QCoro::Task<void> addCustomFontTask();
    QCoro::Task<void> deleteCustomFontTask(QString family);
    QWidget *_buildFontList();
    QWidget *_buildManualInput();
    QWidget *_buildCustomFontList();
    void rebuildCustomRows();
    void refreshSelection();
    QString selectedFamily() const;

    QString m_currentFont;
    QString m_previewFont;
    QString m_answer;
    int m_selectedTab = Preset;
    QStringList m_availableFonts;
    QStringList m_localCustomFonts;
    bool m_isLoading = false;
    bool m_fillingField = false;
    QButtonGroup *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListWidget *m_presetList = nullptr;
    QLineEdit *m_fontNameField = nullptr;
    QWidget *m_customRows = nullptr;
    QVBoxLayout *m_customRowsLayout = nullptr;
    QLabel *m_preview = nullptr;
};

} // namespace vanti::ui
