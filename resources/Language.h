#pragma once

// The language of every text the program shows. Chinese is the language of the source texts;
// English comes from the translation compiled into the resources.

#include <QLocale>
#include <QString>

enum class UiLanguage { Chinese, English };

// QUILLET_LANG=en or zh decides; otherwise Chinese when the system locale's language is Chinese
// or the locale is C (POSIX), and English for every other locale.
UiLanguage ChooseUiLanguage();
// The same choice from an explicit setting (the value of QUILLET_LANG, empty when unset) and
// system locale.
UiLanguage ChooseUiLanguage(const QString& setting, const QLocale& system);

// Installs the program's and Qt's own translations for `language` on the application, in place of
// those installed before. Needs the application object.
void InstallUiLanguage(UiLanguage language);
// Installs the program's own translation alone, in place of those installed before: for the
// command-line tools, whose other texts (Qt's included) are English in every language.
void InstallProgramTranslation(UiLanguage language);

// The language installed last; Chinese before any was installed.
UiLanguage CurrentUiLanguage();
