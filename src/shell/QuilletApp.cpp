#include "shell/QuilletApp.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <system_error>

#include "platform/Metrics.h"
#include "resources/Language.h"
#include "resources/Resources.h"
#include "shell/AppIcon.h"
#include "shell/QuilletDlg.h"
#include "shell/SkinDecoder.h"

namespace {

// The first font lookup reads fontconfig's configuration and lists every installed font, which
// the page needs while it is built. Started on a thread of its own, it runs beside the GUI
// thread's own start; Qt's font database may be used from any thread.
std::future<void> StartFontDatabase() {
    try {
        return std::async(std::launch::async, [] { QFontDatabase::families(); });
    } catch (const std::system_error&) {
        return {};  // no thread to be had: the page looks its fonts up itself
    }
}

}  // namespace

CQuilletApp::CQuilletApp() {
    // The skin and icon live in a static library: make sure they are linked in and registered.
    Q_INIT_RESOURCE(quillet);
}

CQuilletApp::~CQuilletApp() = default;

BOOL CQuilletApp::InitInstance() {
    const std::future<void> fonts = StartFontDatabase();  // waited for when it goes
    // The language decides which skin to load, so it comes before everything else.
    InstallUiLanguage(ChooseUiLanguage());

    // Then the skin, so that it decodes while the window and its page are built: only the part
    // this screen shows, as the main window will place it.
    const int cx = GetSystemMetrics(SM_CXSCREEN);
    const int cy = GetSystemMetrics(SM_CYSCREEN);
    LoadSkinInBackground(QStringLiteral("PNG"), QRect(CQuilletDlg::SkinOffsetFor(cx), 0, cx, cy));

    // Qt needs no start-up of its own for controls, sockets, rich text or drawing; what is left
    // of the application set-up is its identity.
    QCoreApplication::setApplicationName(QStringLiteral("Quillet"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLET_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("应用程序向导生成的本地应用程序"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quillet"));
    QApplication::setWindowIcon(LoadAppIcon());

    {
        CQuilletDlg dlg([this] { return GetSkinImage(); });
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // The image goes before the window object, which takes the page with it.
        DropSkin();
        m_pMainWnd = nullptr;
    }
    return FALSE;
}

QByteArray CQuilletApp::ReadSkinResource(const QString& type) {
    // The English skin has its own words in the title band; a resource without an English
    // version serves every language.
    if (CurrentUiLanguage() == UiLanguage::English) {
        QFile english(QStringLiteral(":/%1/en/%2").arg(type.toLower()).arg(SKIN_IMAGE_ID));
        if (english.open(QIODevice::ReadOnly)) return english.readAll();
    }
    QFile file(QStringLiteral(":/%1/%2").arg(type.toLower()).arg(SKIN_IMAGE_ID));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void CQuilletApp::DropSkin() {
    m_SkinDecode = {};  // waits for a decode still running
    m_pSkinImage.reset();
}

BOOL CQuilletApp::LoadSkin(const QString& type) {
    DropSkin();
    const QByteArray data = ReadSkinResource(type);
    if (data.isEmpty()) return FALSE;
    QImage image = DecodeSkin(data, QRect());
    if (image.isNull()) return FALSE;
    m_pSkinImage = std::make_unique<QImage>(std::move(image));
    return TRUE;
}

BOOL CQuilletApp::LoadSkinInBackground(const QString& type, const QRect& visible) {
    DropSkin();
    QByteArray data = ReadSkinResource(type);
    if (data.isEmpty()) return FALSE;
    auto decode = [data = std::move(data), visible] { return DecodeSkin(data, visible); };
    try {
        m_SkinDecode = std::async(std::launch::async, decode);
    } catch (const std::system_error&) {
        // No thread to be had: the first paint decodes it.
        m_SkinDecode = std::async(std::launch::deferred, decode);
    }
    return TRUE;
}

const QImage* CQuilletApp::GetSkinImage() const {
    if (m_SkinDecode.valid()) {
        QImage image = m_SkinDecode.get();
        if (!image.isNull()) m_pSkinImage = std::make_unique<QImage>(std::move(image));
    }
    return m_pSkinImage.get();
}
