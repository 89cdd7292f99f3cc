// Which language the program chooses, and Qt's own texts (standard buttons, context menus) in
// that language.

#include "resources/Language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "platform/MessageBox.h"

namespace {

// A setting counts only when it is exactly "zh" or "en"; everything else, including "EN" and an
// empty text, falls through to the locale. There, "C" and "POSIX" count as Chinese along with the
// tested zh territories, while the other tested languages give English. So "EN" with "C" ends in
// Chinese although the setting looks English.
TEST(LanguageChoice, TheSettingDecidesElseTheLocalesLanguage) {
    struct Case {
        const char* setting;
        const char* locale;
        UiLanguage expected;
    };
    const Case cases[] = {
        {"", "en_US", UiLanguage::English},
        {"", "en_GB", UiLanguage::English},
        {"", "C", UiLanguage::Chinese},
        {"", "POSIX", UiLanguage::Chinese},
        {"", "zh_CN", UiLanguage::Chinese},
        {"", "zh_TW", UiLanguage::Chinese},
        {"", "zh_HK", UiLanguage::Chinese},
        {"", "de_DE", UiLanguage::English},
        {"", "fr_FR", UiLanguage::English},
        {"", "ja_JP", UiLanguage::English},
        {"zh", "en_US", UiLanguage::Chinese},
        {"en", "C", UiLanguage::English},
        {"en", "zh_CN", UiLanguage::English},
        // Anything else is no setting.
        {"fr", "en_US", UiLanguage::English},
        {"fr", "de_DE", UiLanguage::English},
        {"EN", "C", UiLanguage::Chinese},
        {"english", "zh_CN", UiLanguage::Chinese},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.setting << "\", " << c.locale);
        EXPECT_EQ(ChooseUiLanguage(QString::fromLatin1(c.setting), QLocale(c.locale)), c.expected);
    }
}

TEST(LanguageChoice, TestsRunInChineseWhateverTheMachine) {
    // Checked first so that the Chinese result below cannot come from the machine's locale alone:
    // whatever starts the tests has to export this variable.
    EXPECT_EQ(qEnvironmentVariable("QUILLET_LANG"), "zh");
    EXPECT_EQ(ChooseUiLanguage(), UiLanguage::Chinese);
}

// Installs a language for one test and goes back to Chinese after it.
class QtTextsTest : public testing::TestWithParam<UiLanguage> {
  protected:
    QtTextsTest() { InstallUiLanguage(GetParam()); }
    ~QtTextsTest() override { InstallUiLanguage(UiLanguage::Chinese); }
    bool English() const { return GetParam() == UiLanguage::English; }
};

TEST_P(QtTextsTest, AMessageBoxButtonIsInTheWindowsLanguage) {
    // Filled through a reference capture. The timer fires inside the box's own event loop, while
    // the call below is still blocking, so this local outlives the lambda's use of it.
    QString shown;
    // The real box, closed by its own button as soon as it is up.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        ASSERT_NE(ok, nullptr);
        // Read before the click, since the click closes the box and ends its event loop.
        shown = ok->text();
        ok->click();
    });
    EXPECT_EQ(AfxMessageBox(QStringLiteral("…")), IDOK);
    EXPECT_EQ(shown.toStdString(), English() ? "OK" : "确定");
}

TEST_P(QtTextsTest, TheLogViewsContextMenuIsInTheWindowsLanguage) {
    QTextEdit view;
    // Read-only removes the editing actions such as Undo, Cut and Paste, which is why just two
    // entries are expected.
    view.setReadOnly(true);
    view.setPlainText(QStringLiteral("text"));
    // Qt leaves the menu to the caller, hence the owning pointer.
    const std::unique_ptr<QMenu> menu(view.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        // An action's text may carry its shortcut behind a tab: "&Copy\tCtrl+C" is cut to "&Copy".
        if (!action->isSeparator()) texts << action->text().section(QLatin1Char('\t'), 0, 0);
    }
    const char* expected = English() ? "&Copy|Select All" : "复制(&C)|全选";
    EXPECT_EQ(texts.join(QLatin1Char('|')).toStdString(), expected);
}

INSTANTIATE_TEST_SUITE_P(Languages, QtTextsTest,
                         testing::Values(UiLanguage::Chinese, UiLanguage::English),
                         [](const testing::TestParamInfo<UiLanguage>& info) {
                             // Becomes the suffix of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return info.param == UiLanguage::English ? "English" : "Chinese";
                         });

}  // namespace
