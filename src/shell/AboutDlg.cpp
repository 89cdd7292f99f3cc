#include "shell/AboutDlg.h"

#include "resources/Resources.h"

CAboutDlg::CAboutDlg() : CDialog(AboutDialogTemplate()) {}
