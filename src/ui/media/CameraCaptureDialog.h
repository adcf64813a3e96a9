#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QCamera;
class QImageCapture;
class QLabel;
class QMediaCaptureSession;
class QPushButton;
class QVideoSink;

namespace vanti::ui {

// A small window that shows the default camera's picture and takes one photo: the shutter
// button writes it as a JPEG into the temporary folder and closes the window. The close
// button (and Esc) close it without a photo. Camera failures show in the window, in place of
// the picture.
class CameraCaptureDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CameraCaptureDialog(QWidget *parent = nullptr);
    ~CameraCaptureDialog() override;

    // Whether the system lists a camera to take photos with.
    static bool hasCamera();

    // Opens the window over `parent` and completes with the photo's path, or an empty text
    // when the user closed it. The caller owns the file and removes it when done.
    static QCoro::Task<QString> takePhoto(QWidget *parent);

    QString photoPath() const { return m_photo; }
    QPushButton *shutterButton() const { return m_shutter; }
    QLabel *statusLabel() const { return m_status; }

    // Tests: replace what hasCamera() reports (none: ask the system again), and answer
    // takePhoto() without a window (an empty text: closed without a photo).
    static void setCameraAvailableForTests(std::optional<bool> available);
    using Hook = std::function<QString()>;
    static void setHookForTests(Hook hook);

private:
    void shoot();
    void showProblem(const QString &text);

    QMediaCaptureSession *m_session = nullptr;
    QCamera *m_camera = nullptr;
    QImageCapture *m_capture = nullptr;
    QVideoSink *m_sink = nullptr;
    QWidget *m_view = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_shutter = nullptr;
    QString m_photo;
    bool m_cameraFailed = false;
};

} // namespace vanti::ui
