#include "shell/QuilletApp.h"

#include <QApplication>
#include <QFile>

#include "resources/Resources.h"
#include "shell/AppIcon.h"
#include "shell/QuilletDlg.h"

namespace {
CQuilletApp* g_pApp = nullptr;
}  // namespace

CQuilletApp::CQuilletApp() {
    // The skin and icon live in a static library: make sure they are linked in and registered.
    Q_INIT_RESOURCE(quillet);
    g_pApp = this;
}

CQuilletApp::~CQuilletApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

CQuilletApp* CQuilletApp::Current() {
    return g_pApp;
}

BOOL CQuilletApp::InitInstance() {
    // Qt needs no start-up of its own for controls, sockets, rich text or drawing; what is left
    // of the application set-up is its identity.
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    QCoreApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
    QApplication::setWindowIcon(LoadAppIcon());

    LoadSkin(QStringLiteral("PNG"));

    {
        CQuilletDlg dlg;
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // The image goes before the window object, which takes the page with it.
        m_pSkinImage.reset();
        m_pMainWnd = nullptr;
    }
    return FALSE;
}

BOOL CQuilletApp::LoadSkin(const QString& type) {
    m_pSkinImage.reset();
    QFile file(QStringLiteral(":/%1/%2").arg(type.toLower()).arg(SKIN_IMAGE_ID));
    if (!file.open(QIODevice::ReadOnly)) return FALSE;
    const QByteArray data = file.readAll();
    if (data.isEmpty()) return FALSE;
    QImage image;
    if (!image.loadFromData(data, "PNG")) return FALSE;
    // Premultiplied pixels draw without a conversion on every paint.
    m_pSkinImage =
        std::make_unique<QImage>(image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return TRUE;
}
