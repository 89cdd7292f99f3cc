/*
 * Builds the about box by handing its template to CDialog.
 */
#include "shell/AboutDlg.h"

#include "shell/ShellTemplates.h"

CAboutDlg::CAboutDlg() : CDialog(AboutDialogTemplate()) {}
