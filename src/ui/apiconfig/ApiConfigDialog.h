#pragma once

#include "core/apiconfig/ApiConfigEditorState.h"
#include "core/platform/Json.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QToolButton;
class QWidget;
class QVBoxLayout;

namespace vanti::ui {

class EnhancedSlider;
class QueryParameterEditor;
class RegexRulesWidget;
class TextareaWithFullScreen;

// The editor of one API config (provider family, key, base URL, the models and parameters of
// chat, summary, embedding, speech, image, vision and speech recognition, agent mode and regex
// rules). Every save hands the opener a map of the 36 config keys (never "isActive"), always
// under the same id for one dialog: automatic saves from the rule editor once name and key are
// set, and the final Save, which checks the form first and closes the editor.
class ApiConfigDialog : public QDialog
{
    Q_OBJECT
public:
    using SaveCallback = std::function<void(const Record &)>;

    ApiConfigDialog(const std::optional<Record> &config, SaveCallback onSave, QWidget *parent = nullptr);
    ~ApiConfigDialog() override;

    // Opens the editor as a window-modal dialog and returns at once. config none = a new
    // config; onSave may run several times; onClosed runs once when the editor has closed.
    static void show(QWidget *parent, const std::optional<Record> &config,
                     std::function<void(const Record &)> onSave, std::function<void()> onClosed);
    using QDialog::show;

    ApiConfigEditorState &state() { return m_state; }
    const ApiConfigEditorState &state() const { return m_state; }
    // The field of a text key (line edit, dropdown, parameter editor or text area).
    QWidget *fieldWidget(const QString &key) const { return m_fieldWidgets.value(key); }
    QLineEdit *lineEdit(const QString &key) const;
    QComboBox *specBox(const QString &key) const;
    // The check message under a field (hidden while the check passes).
    QLabel *errorLabel(const QString &key) const { return m_errorLabels.value(key); }
    QPushButton *modelListButton() const { return m_fetchModels; }
    QPushButton *testButton() const { return m_test; }
    QToolButton *modelPickerButton() const { return m_modelPicker; }
    QPushButton *keyLink() const { return m_keyLink; }
    QToolButton *duplicateButton() const { return m_duplicate; }
    QMenu *moreMenu() const { return m_menu; }
    QWidget *advancedSection() const { return m_advancedBody; }
    QToolButton *advancedHeader() const { return m_advancedHeader; }
    // The +/- toggle of a model row ("embedding", "summary", "speech", "image", "vision", "asr").
    QToolButton *sectionToggle(const QString &section) const { return m_sectionToggles.value(section); }
    QWidget *sectionDetails(const QString &section) const { return m_sectionDetails.value(section); }
    EnhancedSlider *temperatureSlider() const { return m_slider; }
    QCheckBox *temperatureSwitch() const { return m_tempSwitch; }
    QCheckBox *agentSwitch() const { return m_agentSwitch; }
    RegexRulesWidget *regexRules() const { return m_regex; }

    QStringList fetchedModels() const { return m_fetchedModels.value_or(QStringList()); }
    std::optional<Record> selectedPreset() const { return m_selectedPreset; }
    // The model picker's names: the fetched list when it has any, else the selected preset's.
    QStringList modelSource() const;

    // Actions (the buttons and menu entries run these).
    void _handleSubmit();
    void _saveConfig(bool closeDialog = false, bool showToast = false);
    void _autoSaveConfig() { _saveConfig(false, true); }
    void _showProviderList(bool showAll = false);
    void applyPreset(const Record &preset);
    void _showModelPicker();
    void _launchKeyUrl();
    QCoro::Task<void> _fetchModelList();
    QCoro::Task<void> _testApiConfig();
    void _buildImportDialog();
    void _importFromFile();
    void _importFromClipboard();
    void _scanQRCode();
    // The common import step of every source; shows its notice.
    void _processImportData(const QString &text);
    // Reads a chosen file (UTF-8, at most a few MB) on a worker and imports it.
    QCoro::Task<void> importFile(QString path);
    // A scanned QR text (split as a query) imported as the scan would.
    void importScannedText(const QString &text);
    // Export and QR carry the keys: both ask first and say so.
    void _exportAsJson();
    void _generateQrCode();
    // The files are written on a worker.
    QCoro::Task<void> exportJsonConfirmed();
    QCoro::Task<void> generateQrConfirmed();
    void _createDuplicate();
    void createDuplicateNamed(const QString &name);

    // Puts a value into a field as if the user had typed it (tests, pickers).
    void setFieldText(const QString &key, const QString &text);

Q_SIGNALS:
    // After every finished model fetch and API test (tests and the window wait on these).
    void modelFetchFinished();
    void apiTestFinished();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildUi();
    QWidget *buildAppBar();
    QWidget *buildForm();
    QWidget *buildAdvanced(QWidget *parent);
    QLineEdit *addLine(QWidget *parent, QVBoxLayout *layout, const QString &key, const QString &label,
                       const QString &hint = QString());
    QComboBox *addSpecBox(QWidget *parent, QVBoxLayout *layout, const QString &key, const QString &label);
    // The hidden line under a field that shows its validation message.
    void addErrorLabel(QWidget *parent, QVBoxLayout *layout, const QString &key);
    QueryParameterEditor *addParams(QWidget *parent, QVBoxLayout *layout, const QString &key, const QString &label,
                                    const QString &hint);
    void addModelSection(QWidget *parent, QVBoxLayout *layout, const QString &section, const QString &modelKey,
                         const QString &label, const std::function<void(QWidget *, QVBoxLayout *)> &details);
    void fieldEdited(const QString &key, const QString &text);
    void syncFieldsFromState();
    void syncSpecBox(const QString &key);
    void refresh();
    void setSectionOpen(const QString &section, bool open);
    bool validate();
    bool confirmSecretExport(const QString &title);
    void placeFloatingButton();

    ApiConfigEditorState m_state;
    SaveCallback m_onSave;
    std::optional<Record> m_selectedPreset;
    std::optional<QStringList> m_fetchedModels;
    QHash<QString, bool> m_sectionOpen;
    bool m_syncing = false;
    std::shared_ptr<bool> m_alive;

    QHash<QString, QWidget *> m_fieldWidgets;
    QHash<QString, QLabel *> m_errorLabels;
    QHash<QString, QToolButton *> m_sectionToggles;
    QHash<QString, QWidget *> m_sectionDetails;
    QToolButton *m_duplicate = nullptr;
    QMenu *m_menu = nullptr;
    QPushButton *m_keyLink = nullptr;
    QPushButton *m_fetchModels = nullptr;
    QPushButton *m_test = nullptr;
    QToolButton *m_modelPicker = nullptr;
    QToolButton *m_advancedHeader = nullptr;
    QWidget *m_advancedBody = nullptr;
    QCheckBox *m_tempSwitch = nullptr;
    QWidget *m_tempRow = nullptr;
    EnhancedSlider *m_slider = nullptr;
    QLabel *m_tempText = nullptr;
    QCheckBox *m_agentSwitch = nullptr;
    RegexRulesWidget *m_regex = nullptr;
    QToolButton *m_floating = nullptr;
};

} // namespace vanti::ui
