// Prints the family each of the window's faces resolves to on this machine's fonts (as
// fontconfig's FONTCONFIG_FILE sets them up), one "name=family" line each: the child process of
// FontFallback.*.

#include <QApplication>
#include <QFontInfo>
#include <QTextEdit>
#include <cstdio>

#include "page/Pages.h"
#include "platform/core/CjkFonts.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    CPages page;
    if (!page.Create(nullptr)) return 1;
    const QFont log = page.m_LogView.GetWidget()->currentCharFormat().font();
    const QFont hei(
        WithHeiFallback({QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei")}));
    const QFont song(WithSongFallback(
        {QStringLiteral("新宋体"), QStringLiteral("NSimSun"), QStringLiteral("AR PL UMing CN")}));
    std::printf("dialog=%s|log=%s|hei=%s|song=%s\n", qPrintable(QFontInfo(page.font()).family()),
                qPrintable(QFontInfo(log).family()), qPrintable(QFontInfo(hei).family()),
                qPrintable(QFontInfo(song).family()));
    return 0;
}
