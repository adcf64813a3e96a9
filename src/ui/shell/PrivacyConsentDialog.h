#pragma once

#include <QDialog>
#include <functional>

class QPushButton;
class QLabel;

namespace vanti::ui {

// The consent dialog of the first start: it cannot be dismissed (no Escape, no close button,
// no click outside); Agree accepts, Disagree rejects.
class PrivacyConsentDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PrivacyConsentDialog(QWidget *parent = nullptr);

    QPushButton *agreeButton() const { return m_agree; }
    QPushButton *disagreeButton() const { return m_disagree; }
    QLabel *policyLink() const { return m_link; }

    // Opens the privacy policy page above the dialog; installed by the page that provides it.
    static void setPolicyOpener(std::function<void(QWidget *parent)> opener);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPushButton *m_agree = nullptr;
    QPushButton *m_disagree = nullptr;
    QLabel *m_link = nullptr;
    bool m_decided = false;
};

} // namespace vanti::ui
