#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace vanti::ui {

// The privacy notice: fixed text in the current language.
class PrivacyPolicyPage : public QWidget
{
    Q_OBJECT
public:
    // The publisher's address, privacy contact and legal name shown in the notice.
    static const char *const kWebsite;
    static const char *const kContactEmail;
    static const char *const kLegalName;

    struct Block
    {
        enum Kind { PageHeading, Level1, Level2, Body, Closing };
        Kind kind;
        QString text;
    };
    // The blocks in the current language, in order.
    static QList<Block> blocks();

    explicit PrivacyPolicyPage(QWidget *parent = nullptr);

    // Makes the link of the consent dialog open this page above the dialog (start-up).
    static void installConsentLink();

protected:
    void changeEvent(QEvent *event) override;

private:
    // One label per block, in the blocks' order.
    QList<QLabel *> m_blockLabels;
};

} // namespace vanti::ui
