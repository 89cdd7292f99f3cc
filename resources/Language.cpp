#include "resources/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace {

UiLanguage g_language = UiLanguage::Chinese;

struct Translators {
    std::unique_ptr<QTranslator> program;
    std::unique_ptr<QTranslator> qt;
};

Translators& Installed() {
    static Translators installed;
    return installed;
}

std::unique_ptr<QTranslator> Load(const QString& file, const QString& directory) {
    auto translator = std::make_unique<QTranslator>();
    // On either failure the translator is destroyed on return and the caller's slot stays empty,
    // so those texts appear untranslated.
    if (!translator->load(file, directory) ||
        !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

}  // namespace

UiLanguage ChooseUiLanguage() {
    return ChooseUiLanguage(qEnvironmentVariable("QUILLET_LANG"), QLocale::system());
}

UiLanguage ChooseUiLanguage(const QString& setting, const QLocale& system) {
    if (setting == QLatin1String("en")) return UiLanguage::English;
    if (setting == QLatin1String("zh")) return UiLanguage::Chinese;
    // The C (POSIX) locale names no language; the interface keeps its own, Chinese, there.
    const QLocale::Language language = system.language();
    return language == QLocale::Chinese || language == QLocale::C ? UiLanguage::Chinese
                                                                  : UiLanguage::English;
}

void InstallProgramTranslation(UiLanguage language) {
    // The translation lives in this library: make sure it is linked in and registered.
    Q_INIT_RESOURCE(translations);
    Translators& installed = Installed();
    installed = {};  // a translator removes itself when it goes
    g_language = language;
    // The source texts are Chinese; only English needs a translation.
    if (language == UiLanguage::English)
        installed.program = Load(QStringLiteral("quillet_en"), QStringLiteral(":/i18n"));
}

void InstallUiLanguage(UiLanguage language) {
    InstallProgramTranslation(language);
    const QString qtDirectory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    Installed().qt = Load(language == UiLanguage::English ? QStringLiteral("qtbase_en")
                                                          : QStringLiteral("qtbase_zh_CN"),
                          qtDirectory);
}

UiLanguage CurrentUiLanguage() {
    return g_language;
}
