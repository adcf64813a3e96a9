/*
 * Shows the default camera's live picture in a dialog and saves one photo from it. The constructor
 * wires a capture session to three ends: a sink that feeds frames to the view, an image capture
 * that the shutter triggers, and the camera itself, whose errors go to the status label. Capturing
 * is asynchronous: shoot() only asks for a file, and the dialog accepts itself once the file is
 * reported saved. takePhoto() wraps this in a coroutine that ends with the path or an empty text.
 * Two process-wide overrides let hasCamera() and takePhoto() answer without a device or a window.
 */
#include "ui/media/CameraCaptureDialog.h"

#include "core/platform/AppPaths.h"
#include "core/platform/Bilingual.h"
#include "core/platform/Clock.h"
#include "core/platform/Log.h"
#include "ui/common/DialogAwait.h"
#include "ui/common/PageTitleBar.h"
#include "ui/common/ShellTheme.h"

#include <QCamera>
#include <QCameraDevice>
#include <QImageCapture>
#include <QLabel>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>

namespace vanti::ui {

namespace {

// Shared by the setter and hasCamera(); created empty at first use, which means no override.
std::optional<bool> &availableOverride()
{
    static std::optional<bool> value;
    return value;
}

CameraCaptureDialog::Hook &captureHook()
{
    static CameraCaptureDialog::Hook hook;
    return hook;
}

// The live picture, scaled to fit and centred on a black ground.
class CameraView : public QWidget
{
public:
    explicit CameraView(QWidget *parent) : QWidget(parent)
    {
        setMinimumSize(480, 360);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void setFrame(const QImage &frame)
    {
        m_frame = frame;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Paints the ground first, so the bars beside the picture, and the whole view before the
        // first frame, are black.
        p.fillRect(rect(), Qt::black);
        if (m_frame.isNull())
            return;
        // Fits the frame inside the view: 1920x1080 in a 480x360 view becomes 480x270, drawn from
        // (0, 45) with a 45 pixel bar above and below.
        QSize size = m_frame.size().scaled(this->size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           size);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, m_frame);
    }

private:
    QImage m_frame;
};

} // namespace

bool CameraCaptureDialog::hasCamera()
{
    // Tests whether an override is set, not its value: an override of false also returns here and
    // reports no camera.
    if (availableOverride())
        return *availableOverride();
    return !QMediaDevices::videoInputs().isEmpty();
}

void CameraCaptureDialog::setCameraAvailableForTests(std::optional<bool> available)
{
    availableOverride() = available;
}

void CameraCaptureDialog::setHookForTests(Hook hook)
{
    captureHook() = std::move(hook);
}

CameraCaptureDialog::CameraCaptureDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CameraCaptureDialog"));
    const QString title = T::pick("拍照", "Take Photo");
    setWindowTitle(title);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 16);
    auto *bar = new PageTitleBar(title, this);
    bar->setLeading(PageTitleBar::Leading::Close);
    connect(bar, &PageTitleBar::backRequested, this, &QDialog::reject);
    layout->addWidget(bar);

    // Kept under its own type as well, because m_view is a plain QWidget and the frame handler
    // below needs setFrame().
    auto *view = new CameraView(this);
    m_view = view;
    layout->addWidget(m_view, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("cameraStatus"));
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(ShellTheme::scheme().error.name()));
    m_status->hide();
    layout->addWidget(m_status);

    m_shutter = new QPushButton(ShellTheme::icon(QStringLiteral("camera"), ShellTheme::scheme().onPrimary), T::pick("拍摄", "Capture"),
                                this);
    m_shutter->setObjectName(QStringLiteral("shutterButton"));
    m_shutter->setProperty("primary", true);
    // Stays disabled until the image capture reports that it is ready.
    m_shutter->setEnabled(false);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_shutter);
    row->addStretch(1);
    layout->addLayout(row);
    connect(m_shutter, &QPushButton::clicked, this, &CameraCaptureDialog::shoot);

    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    // Without a device the session, camera and capture stay null, so shoot() and the destructor
    // check for that. The window still opens, with the message and a disabled shutter.
    if (device.isNull()) {
        showProblem(T::pick("未找到摄像头", "No camera found"));
        resize(640, 560);
        return;
    }
    m_session = new QMediaCaptureSession(this);
    m_camera = new QCamera(device, this);
    m_capture = new QImageCapture(this);
    m_sink = new QVideoSink(this);
    m_session->setCamera(m_camera);
    m_session->setImageCapture(m_capture);
    m_session->setVideoSink(m_sink);
    connect(m_sink, &QVideoSink::videoFrameChanged, this,
            [view](const QVideoFrame &frame) { view->setFrame(frame.toImage()); });
    connect(m_camera, &QCamera::errorOccurred, this,
            [this](QCamera::Error, const QString &error) { showProblem(error); });
    // Readiness alone does not enable the shutter: after a camera error m_cameraFailed keeps it
    // off, even if the capture reports ready later.
    connect(m_capture, &QImageCapture::readyForCaptureChanged, this,
            [this](bool ready) { m_shutter->setEnabled(ready && !m_cameraFailed); });
    // The path is stored before accept(), since takePhoto() reads it while the finished signal is
    // handled.
    connect(m_capture, &QImageCapture::imageSaved, this, [this](int, const QString &fileName) {
        m_photo = fileName;
        accept();
    });
    // A failed photo, unlike a camera error, does not set m_cameraFailed: the window stays open
    // and the user can try again as soon as the capture is ready.
    connect(m_capture, &QImageCapture::errorOccurred, this,
            [this](int, QImageCapture::Error, const QString &error) {
                qCWarning(lcUi) << "taking a photo failed:" << error;
                m_status->setText(T::pick("拍照失败: ", "Taking the photo failed: ") + error);
                m_status->show();
                m_shutter->setEnabled(m_capture->isReadyForCapture() && !m_cameraFailed);
            });
    m_camera->start();
    resize(640, 560);
}

CameraCaptureDialog::~CameraCaptureDialog()
{
    if (m_camera)
        m_camera->stop();
}

// Final for this dialog: nothing sets m_cameraFailed back, so the shutter stays disabled and the
// user can only close the window.
void CameraCaptureDialog::showProblem(const QString &text)
{
    qCWarning(lcUi) << "camera:" << text;
    m_cameraFailed = true;
    m_status->setText(text);
    m_status->show();
    m_shutter->setEnabled(false);
}

void CameraCaptureDialog::shoot()
{
    if (!m_capture || !m_capture->isReadyForCapture())
        return;
    // Disabled at once so that a second click cannot ask for another photo while this one is being
    // written. A capture error or the next readiness change enables it again.
    m_shutter->setEnabled(false);
    m_status->hide();
    // The time in milliseconds gives each photo its own name, so a later one does not overwrite a
    // file the caller still uses.
    const QString path = AppPaths::temporaryDir() +
                         QStringLiteral("/camera_%1.jpg").arg(Clock::nowMs());
    m_capture->captureToFile(path);
}

QCoro::Task<QString> CameraCaptureDialog::takePhoto(QWidget *parent)
{
    // A set hook supplies the path itself, and no dialog is created.
    if (captureHook())
        co_return captureHook()();
    auto *dialog = new CameraCaptureDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Read when the window closes: it is gone by the time the wait below ends.
    auto photo = std::make_shared<QString>();
    connect(dialog, &QDialog::finished, dialog, [dialog, photo](int result) {
        if (result == QDialog::Accepted)
            *photo = dialog->photoPath();
    });
    QCoro::Task<int> closing = openAndWait(dialog);
    co_await closing;
    co_return *photo;
}

} // namespace vanti::ui
