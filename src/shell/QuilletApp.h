#pragma once

// The application object: prepares what the program needs from Qt, loads the window skin and runs
// the main window modally for the whole life of the program.

#include <QImage>
#include <QRect>
#include <QString>
#include <future>
#include <memory>

#include "platform/core/Wnd.h"

class CQuilletDlg;

class CQuilletApp {
  public:
    CQuilletApp();
    ~CQuilletApp();
    CQuilletApp(const CQuilletApp&) = delete;
    CQuilletApp& operator=(const CQuilletApp&) = delete;

    // Runs the whole program; always FALSE, so no further event loop follows.
    BOOL InitInstance();

    // Loads resource SKIN_IMAGE_ID of the given type ("PNG") as the skin. On failure no skin is
    // held and the window simply paints without a background.
    BOOL LoadSkin(const QString& type);
    // The same for the part `visible` of the skin only (skin coordinates), decoded on a worker
    // thread while the caller goes on; GetSkinImage waits for it. FALSE at once when the
    // resource is missing or empty; data that does not decode shows later as no skin.
    BOOL LoadSkinInBackground(const QString& type, const QRect& visible);

    // The skin image, or null when none could be loaded; its offset() is the skin position of
    // its top-left pixel. Waits for a decode still running. GUI thread only.
    const QImage* GetSkinImage() const;

    // The main window while it runs, else null.
    CQuilletDlg* GetMainWnd() const { return m_pMainWnd; }

  private:
    static QByteArray ReadSkinResource(const QString& type);
    void DropSkin();

    // A decode still running; taken into m_pSkinImage when the skin is first asked for.
    mutable std::future<QImage> m_SkinDecode;
    mutable std::unique_ptr<QImage> m_pSkinImage;
    CQuilletDlg* m_pMainWnd = nullptr;
};
