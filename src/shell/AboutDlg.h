#pragma once

// The about box: everything it shows comes from its template.

#include "platform/Dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
};
