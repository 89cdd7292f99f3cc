#pragma once

// The application-wide filter that offers every key press and wheel turn aimed at a dialog or
// its controls to the dialog's PreTranslateMessage first. Installed once, by the first dialog.
void InstallPreTranslateFilter();
