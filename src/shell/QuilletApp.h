#pragma once

// The application object: prepares what the program needs from Qt, loads the window skin and runs
// the main window modally for the whole life of the program.

#include <QImage>
#include <QString>
#include <memory>

#include "platform/Wnd.h"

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

    // The skin image, or null when none could be loaded.
    const QImage* GetSkinImage() const { return m_pSkinImage.get(); }

    // The main window while it runs, else null.
    CQuilletDlg* GetMainWnd() const { return m_pMainWnd; }

    // The one application object, or null before it exists.
    static CQuilletApp* Current();

  private:
    std::unique_ptr<QImage> m_pSkinImage;
    CQuilletDlg* m_pMainWnd = nullptr;
};
