# Precompiled headers: the Qt, QCoro, JSON and standard headers that nearly every source includes
# are parsed once per kind of target instead of once per unity batch (they are most of what a
# batch parses). Only headers from outside the checkout belong here: a project header would
# rebuild everything on each edit. Sources still include what they use, so a build with
# -DVANTI_PCH=OFF compiles the same.
option(VANTI_PCH "Precompile the shared library headers" ON)

set(VANTI_PCH_CORE_HEADERS
    <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <utility> <vector>
    <QByteArray> <QDateTime> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer>
    <QRegularExpression> <QSet> <QString> <QStringList> <QTimer> <QUrl> <QVariant>
    <QColor> <QImage>
    <QNetworkAccessManager> <QNetworkReply> <QNetworkRequest>
    <QtConcurrent/QtConcurrentRun>
    <QCoroTask> <QCoroFuture> <QCoroSignal> <QCoroTimer>
    <nlohmann/json.hpp>)
set(VANTI_PCH_UI_HEADERS
    <QApplication> <QWidget> <QLabel> <QPushButton> <QToolButton> <QCheckBox> <QLineEdit>
    <QPlainTextEdit> <QVBoxLayout> <QHBoxLayout> <QFrame> <QScrollArea> <QScrollBar>
    <QStackedWidget> <QDialog> <QDialogButtonBox> <QMessageBox> <QMenu> <QStyle> <QPainter>
    <QPainterPath> <QMouseEvent> <QKeyEvent>)
set(VANTI_PCH_TEST_HEADERS <QTest> <QSignalSpy> <QTemporaryDir>)

# Gives <target> its own precompiled header of the named header sets (CORE, UI, TEST).
function(vanti_precompile target)
    if(NOT VANTI_PCH)
        return()
    endif()
    set(headers)
    foreach(set IN LISTS ARGN)
        list(APPEND headers ${VANTI_PCH_${set}_HEADERS})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# <target> uses the precompiled header of <from>, whose compile flags and definitions it shares
# (GCC refuses a header built with other ones, and -Winvalid-pch with -Werror fails the build).
function(vanti_precompile_reuse target from)
    if(NOT VANTI_PCH)
        return()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${from})
endfunction()

# A precompiled header changes every compile command; the compiler cache reuses objects built
# with one only when told to accept its time stamps and predefined macros.
if(VANTI_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()
