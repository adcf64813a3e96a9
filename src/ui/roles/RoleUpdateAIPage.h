#pragma once

#include "core/platform/Json.h"

#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTextEdit;

namespace vanti::ui {

class BusySpinner;
class TextareaWithFullScreen;

// Rewrites a role with the chat model: the user describes the change, the model answers with
// the whole role as JSON, and the page shows what changed against the role it was given. On
// accept the page closes with the answered map as its route result; nothing is stored here.
class RoleUpdateAIPage : public QWidget
{
    Q_OBJECT
public:
    static const QString routeName; // "/role_update_ai"
    // The route's argument map carrying a role map (text keys, any JSON values).
    static QVariantMap routeArguments(const Record &roleData);
    // The map a route result carries (none when the page closed without accepting).
    static std::optional<Record> resultMap(const std::optional<QVariant> &result);
    static void installRoute();

    explicit RoleUpdateAIPage(Record roleData, QWidget *parent = nullptr);

    const Record &initialMap() const { return m_initial; }
    const Record &modifiedMap() const { return m_modified; }
    bool isBusy() const { return m_busy; }
    bool isShowingComparison() const { return m_comparing; }

    TextareaWithFullScreen *descriptionField() const { return m_description; }
    QPushButton *submitButton() const { return m_submit; }
    QPushButton *acceptButton() const { return m_accept; }
    QPushButton *discardButton() const { return m_discard; }
    QTextEdit *comparisonView() const { return m_diffView; }

    // The custom "roleUpdateAISystemPrompt" with "{{original}}" standing for the template,
    // else the template.
    QString processPromptTemplate(const QString &templateText) const;

    QCoro::Task<void> _submitModification();
    void _acceptChanges();
    void _discardChanges();

private:
    void buildUi();
    void _loadCustomPrompts();
    void setBusy(bool busy);
    void _generateDiff();

    Record m_initial;
    Record m_modified;
    Record m_customPrompts = Record::object();
    bool m_busy = false;
    bool m_comparing = false;

    TextareaWithFullScreen *m_description = nullptr;
    QPushButton *m_submit = nullptr;
    BusySpinner *m_spinner = nullptr;
    QWidget *m_decisionBar = nullptr;
    QPushButton *m_discard = nullptr;
    QPushButton *m_accept = nullptr;
    QStackedWidget *m_body = nullptr;
    QWidget *m_placeholder = nullptr;
    QWidget *m_comparison = nullptr;
    QTextEdit *m_diffView = nullptr;
};

} // namespace vanti::ui
