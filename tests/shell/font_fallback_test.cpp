// The window's faces on a machine that has only one of the CJK fonts the package may bring
// (fonts-wqy-microhei | fonts-noto-cjk): each family list falls back to the one installed. The
// font set is fontconfig's, fixed at start, so each set runs in a child process (font_probe.cpp)
// with a fontconfig configuration that sees only the chosen font directories.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QString kDejaVu = QStringLiteral("/usr/share/fonts/truetype/dejavu");
const QString kWenQuanYi = QStringLiteral("/usr/share/fonts/truetype/wqy");
const QString kNoto = QStringLiteral("/usr/share/fonts/opentype/noto");
const QString kUMing = QStringLiteral("/usr/share/fonts/truetype/arphic");

QString ChosenFamilies(const QStringList& fontDirs, const QString& work) {
    QFile config(work + QStringLiteral("/fonts.conf"));
    EXPECT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString xml = QStringLiteral("<?xml version=\"1.0\"?>\n<fontconfig>\n");
    for (const QString& dir : fontDirs) xml += QStringLiteral("  <dir>%1</dir>\n").arg(dir);
    xml += QStringLiteral("  <cachedir>%1/cache</cachedir>\n</fontconfig>\n").arg(work);
    config.write(xml.toUtf8());
    config.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    child.setProcessEnvironment(env);
    child.start(QStringLiteral(QUILLET_FONT_PROBE), {});
    EXPECT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
}

TEST(FontFallback, EachFaceFallsBackToTheCjkFontInstalled) {
    for (const QString& dir : {kDejaVu, kWenQuanYi, kNoto, kUMing}) {
        if (!QDir(dir).exists())
            GTEST_SKIP() << dir.toStdString()
                         << " is missing (scripts/install-deps.sh installs it)";
    }
    const struct {
        const char* what;
        QStringList dirs;
        const char* families;
    } cases[] = {
        {"WenQuanYi only",
         {kDejaVu, kWenQuanYi},
         "dialog=WenQuanYi Micro Hei|log=WenQuanYi Micro Hei|hei=WenQuanYi Micro Hei|"
         "song=WenQuanYi Micro Hei"},
        {"Noto CJK only",
         {kDejaVu, kNoto},
         "dialog=Noto Sans CJK SC|log=Noto Sans CJK SC|hei=Noto Sans CJK SC|song=Noto Serif CJK "
         "SC"},
        {"both",
         {kDejaVu, kWenQuanYi, kNoto},
         "dialog=WenQuanYi Micro Hei|log=WenQuanYi Micro Hei|hei=WenQuanYi Micro Hei|"
         "song=Noto Serif CJK SC"},
        {"WenQuanYi and the recommended Song face",
         {kDejaVu, kWenQuanYi, kUMing},
         "dialog=WenQuanYi Micro Hei|log=WenQuanYi Micro Hei|hei=WenQuanYi Micro Hei|"
         "song=AR PL UMing CN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir work;
        EXPECT_EQ(ChosenFamilies(c.dirs, work.path()).toStdString(), c.families);
    }
}

}  // namespace
