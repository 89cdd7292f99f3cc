// The English interface: what the page, the main window and the about box show when English is
// installed. Expectations are the English texts as written in the translation.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <cerrno>
#include <functional>

#include "link/Notices.h"
#include "link/connection/MySoc.h"
#include "page/PageIds.h"
#include "page_fixture.h"
#include "platform/Metrics.h"
#include "resources/Language.h"
#include "shell/AboutDlg.h"
#include "shell/QuilletApp.h"
#include "shell/QuilletDlg.h"

namespace {

// English is installed before a test calls StartPage, so the controls are created with English
// texts, and Chinese is put back afterwards because the setting outlives the test. The shell tests
// below derive from this class and inherit the same order.
class EnglishTest : public PageTest {
  protected:
    EnglishTest() { InstallUiLanguage(UiLanguage::English); }
    ~EnglishTest() override { InstallUiLanguage(UiLanguage::Chinese); }

    // Searches the page's whole widget tree, so StartPage must have run first. The order of the
    // titles is not something to rely on; callers only ask whether one is contained.
    QStringList GroupTitles() const {
        QStringList titles;
        for (const QGroupBox* group : m_page->findChildren<QGroupBox*>()) titles << group->title();
        return titles;
    }
};

TEST_F(EnglishTest, PageControlsAreLabelledInEnglish) {
    StartPage();
    // Controls with an id are checked one by one. For the per-channel buttons, channel 1 and
    // channel 8 stand in for the rest.
    const struct {
        int id;
        const char* text;
    } items[] = {
        {IDC_CONNECT, "Connect"},
        {IDC_MODIFY_IP, "Set IP"},
        {IDC_QUERY_CONFIG, "Query config"},
        {IDC_QUERY_HISTORY, "Show history"},
        {IDC_CONFIRM_CONFIG, "Confirm config"},
        {IDC_MAC_LABEL, "MAC:"},
        {IDC_MODIFY_MAC, "Set MAC"},
        {IDC_QUERY_MAC, "Query MAC"},
        {IDC_MAC_FROM_TIME, "MAC from clock"},
        {LocalPortButtonId(1), "Set"},
        {SerialButtonId(8), "Set"},
    };
    for (const auto& item : items) {
        EXPECT_EQ(m_page->GetDlgItemText(item.id).toStdString(), item.text) << item.id;
    }
    // Group boxes and labels are looked up by their text instead of an id, so these checks prove
    // that a text is present, not where it stands.
    const QStringList titles = GroupTitles();
    for (const char* title : {"Device IP settings", "Channel 1", "Channel 8", "Serial settings"}) {
        EXPECT_TRUE(titles.contains(QString::fromUtf8(title))) << title;
    }
    QStringList labels;
    for (const QLabel* label : m_page->findChildren<QLabel*>()) labels << label->text();
    for (const char* label :
         {"IP", "Mask", "Gateway", "Local", "Remote",
          "Note: six hexadecimal bytes separated by '-', e.g. 50-6B-02-0D-A1-F3; the first byte "
          "must be a multiple of 4."}) {
        EXPECT_TRUE(labels.contains(QString::fromUtf8(label))) << label;
    }
    // A one-word label cannot wrap: its word fits its width.
    for (const QLabel* label : m_page->findChildren<QLabel*>()) {
        const QString text = label->text();
        // Texts with a space are passed over since they can wrap onto another line, and for them a
        // width larger than the label is no error.
        if (text.isEmpty() || text.contains(QLatin1Char(' '))) continue;
        // Measured with the label's own font metrics, so the result depends on the font in use
        // when the test runs. A longer translation that would be cut off fails here.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width())
            << text.toStdString();
    }
    auto* parity = qobject_cast<QComboBox*>(Item(ParityComboId(3)));
    // qobject_cast gives null when the item is missing or is not a combo box, and the loop below
    // would then dereference it.
    ASSERT_NE(parity, nullptr);
    QStringList items3;
    for (int i = 0; i < parity->count(); ++i) items3 << parity->itemText(i);
    // Joining the items checks their number, order and wording in one comparison.
    EXPECT_EQ(items3.join(QLatin1Char('|')).toStdString(), "None|Odd|Even");
}

TEST_F(EnglishTest, StatusTextsAndMessageBoxesAreInEnglish) {
    // All cases run in turn on this one page and inherit the control contents left by the ones
    // before. Moving, removing or inserting a case can change what a later one sees.
    CPages& page = StartPage();
    const DWORD target = Ip(127, 0, 70, 1);
    // The index is a position in the combo box, not the value shown there; -1 means that nothing
    // is selected.
    auto combo = [&](int id, int index) {
        qobject_cast<QComboBox*>(Item(id))->setCurrentIndex(index);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* status;  // null: the status line is left as it was
        const char* box;     // null: no message box
    };
    const Case cases[] = {
        {"MAC not valid",
         [&] {
             // Three bytes where six are needed, so the format is rejected before the first byte
             // matters.
             page.SetDlgItemText(IDC_MAC_TEXT, "50-6B-02");
             page.OnModifyMac();
         },
         "The MAC address is not valid.", nullptr},
        {"MAC first byte",
         [&] {
             // Well formed, but 0x51 is 81, which leaves 1 when divided by 4. With 0x50, which is
             // 80, the first byte would pass.
             page.SetDlgItemText(IDC_MAC_TEXT, "51-6B-02-0D-A1-F3");
             page.OnModifyMac();
         },
         "The first byte of the MAC address must be a multiple of 4.", nullptr},
        {"no history", [&] { page.OnQueryHistory(); }, "No history record.", nullptr},
        {"history not saved",
         [&] {
             // A directory in the file's place takes no record.
             ASSERT_TRUE(QDir(m_dir.path()).mkdir("users.dat"));
             page.OnConfirmConfig();
         },
         "Saving the history record failed.", nullptr},
        {"no baud rate",
         [&] {
             for (int id :
                  {BaudComboId(2), DataBitsComboId(2), ParityComboId(2), StopBitsComboId(2)}) {
                 // Clears all four serial choices of channel 2. The next three cases each fill in
                 // one more, so that OnModifySerial stops at the next missing one: baud rate, data
                 // bits, parity, stop bits.
                 combo(id, -1);
             }
             page.OnModifySerial(2);
         },
         nullptr, "Please choose a baud rate."},
        {"no data bits",
         [&] {
             // Only the baud rate is chosen now, so the data bits are the first gap. Without the
             // clearing in the case before, another choice could already be set.
             combo(BaudComboId(2), 3);
             page.OnModifySerial(2);
         },
         nullptr, "Please choose the data bits."},
        {"no parity",
         [&] {
             combo(DataBitsComboId(2), 1);
             page.OnModifySerial(2);
         },
         "Please choose the parity.", nullptr},
        {"no stop bits",
         [&] {
             // Index 0 is the entry "None", which counts as a choice, unlike -1. The complaint
             // therefore moves on to the stop bits.
             combo(ParityComboId(2), 0);
             page.OnModifySerial(2);
         },
         "Please choose the stop bits.", nullptr},
        {"port not a number",
         [&] {
             page.SetDlgItemText(LocalPortEditId(1), "x");
             page.OnModifyLocalPort(1);
         },
         nullptr, "Please enter a positive integer."},
        {"port out of range",
         [&] {
             // One more than 65535, the largest port number, so this is the smallest value that
             // must be refused.
             page.SetDlgItemText(LocalPortEditId(1), "65536");
             page.OnModifyLocalPort(1);
         },
         nullptr, "Please enter an integer between 0 and 65535."},
        {"connected",
         [&] {
             // Replaces the 65536 left by the case before, so the field holds a valid port when
             // the connect is handled.
             page.SetDlgItemText(LocalPortEditId(1), "10001");
             // The socket handlers are called directly here and in the two cases below, so no
             // device has to listen on the address.
             page.OnSockConnected(target, DEVICE_PORT);
         },
         "Connected to 127.0.70.1.", nullptr},
        {"closed", [&] { page.OnSockClosed(target, DEVICE_PORT); },
         "Device 127.0.70.1 closed the connection.", nullptr},
        {"connect failed", [&] { page.OnSockConnectFailed(target, DEVICE_PORT); },
         "Connecting to 127.0.70.1 failed.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Status text and recorded boxes are emptied before each action, so whatever is found
        // afterwards comes from this case alone.
        page.SetStatusText(QString());
        m_boxes.clear();
        c.act();
        // A null status is compared as an empty string, which works because the text was cleared
        // above: the action must not have written to it.
        EXPECT_EQ(page.GetDlgItemText(IDC_STATUS).toStdString(), c.status ? c.status : "");
        // Exactly one box or none. The ASSERT also guards the access to m_boxes[0].
        ASSERT_EQ(m_boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(m_boxes[0].toStdString(), c.box);
        }
    }
}

// The Chinese text has no place for the reason; the English one names it when the system gave one.
TEST_F(EnglishTest, AFailedConnectSaysWhy) {
    CPages& page = StartPage();
    // The two unreachable errors share one wording. EIO has no wording of its own and 0 means no
    // error was recorded, so both fall back to the plain sentence.
    const struct {
        int error;
        const char* status;
    } cases[] = {
        {ECONNREFUSED, "Connecting to 127.0.70.1 failed: connection refused."},
        {ETIMEDOUT, "Connecting to 127.0.70.1 failed: timed out."},
        {ENETUNREACH, "Connecting to 127.0.70.1 failed: no route to the device."},
        {EHOSTUNREACH, "Connecting to 127.0.70.1 failed: no route to the device."},
        {EIO, "Connecting to 127.0.70.1 failed."},
        {0, "Connecting to 127.0.70.1 failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Each round needs a new socket, because OnSockConnectFailed leaves m_pSocket null. The
        // error must be stored in it before the handler runs, as that is where the reason is taken
        // from.
        page.m_pSocket = new CMySoc;
        page.m_pSocket->m_nConnectError = c.error;
        page.OnSockConnectFailed(Ip(127, 0, 70, 1), DEVICE_PORT);
        EXPECT_EQ(page.m_pSocket, nullptr);
        EXPECT_EQ(page.GetDlgItemText(IDC_STATUS).toStdString(), c.status);
    }
    // In Chinese the text stays as it is.
    InstallUiLanguage(UiLanguage::Chinese);
    page.m_pSocket = new CMySoc;
    // The same error that gave "connection refused" in English. The page was built in English, so
    // this also shows that the status text follows the language installed at the moment of the
    // call.
    page.m_pSocket->m_nConnectError = ECONNREFUSED;
    page.OnSockConnectFailed(Ip(127, 0, 70, 1), DEVICE_PORT);
    EXPECT_EQ(page.GetDlgItemText(IDC_STATUS).toStdString(), "连接设备127.0.70.1失败！");
}

TEST_F(EnglishTest, TheConnectButtonNamesWhatItWillDo) {
    CPages& page = StartPage();
    // Puts the page into the connected state without a real connection. ToggleConnection below
    // depends on it: only from this state does it disconnect.
    page.OnSockConnected(Ip(127, 0, 70, 2), DEVICE_PORT);
    EXPECT_EQ(page.GetDlgItemText(IDC_CONNECT).toStdString(), "Disconnect");
    page.ToggleConnection();
    EXPECT_EQ(page.GetDlgItemText(IDC_CONNECT).toStdString(), "Connect");
    EXPECT_EQ(page.GetDlgItemText(IDC_STATUS).toStdString(), "Disconnected from the device.");
}

// Adds the main window on top of the English page fixture. The base constructor has installed
// English by the time m_app is built, and m_app is destroyed before the base destructor returns to
// Chinese. The destructor also resets the test screen size, so that the 1920x1080 set in OpenMain
// does not reach later tests.
class EnglishShellTest : public EnglishTest {
  protected:
    ~EnglishShellTest() override { SetScreenSizeForTesting(0, 0); }

    std::unique_ptr<CQuilletDlg> OpenMain() {
        // The screen size is set before the dialog is constructed and created, so its layout
        // cannot depend on the machine running the test.
        SetScreenSizeForTesting(1920, 1080);
        // The dialog fetches its skin through this callback, which captures the fixture and reads
        // m_app. It must therefore not outlive the fixture; the tests hold it in a local variable.
        auto dlg = std::make_unique<CQuilletDlg>([this] { return m_app.GetSkinImage(); });
        // EXPECT rather than ASSERT, since ASSERT can only return from a void function. The dialog
        // is handed back even if creating it failed.
        EXPECT_TRUE(dlg->Create(nullptr));
        return dlg;
    }

    CQuilletApp m_app;
};

TEST_F(EnglishShellTest, TheBannerNamesTheChangeInEnglish) {
    auto dlg = OpenMain();
    const struct {
        NoticeKind kind;
        int channel;
        const char* text;
    } cases[] = {
        {NOTICE_LOCAL_PORT, 3, "Channel 3: local port changed"},
        {NOTICE_REMOTE_PORT, 1, "Channel 1: remote port changed"},
        {NOTICE_REMOTE_IP, 8, "Channel 8: remote IP changed"},
        {NOTICE_SERIAL, 5, "Channel 5: serial settings changed"},
    };
    for (const auto& c : cases) {
        // The kind and the channel travel as the two message parameters. The text is read straight
        // afterwards, so the notice must be handled before SendMessage returns. All four go to the
        // same dialog, each replacing the text of the one before.
        SendMessage(dlg->GetSafeHwnd(), WM_DEVICE_NOTICE, c.kind, c.channel);
        EXPECT_EQ(dlg->GetNoticeText().toStdString(), c.text);
    }
}

TEST_F(EnglishShellTest, SystemMenuAndAboutBoxAreInEnglish) {
    auto dlg = OpenMain();
    QStringList entries;
    for (const QAction* action : dlg->GetSystemMenu()->actions()) {
        // Separators have no text to translate and would only leave empty places in the joined
        // string.
        if (!action->isSeparator()) entries << action->text();
    }
    // The & marks the access key of an entry and is part of the expected text, so a moved access
    // key fails the test as well: R, M, N, C and A, no letter twice.
    EXPECT_EQ(entries.join(QLatin1Char('|')).toStdString(),
              "&Restore|&Move|Mi&nimize|&Close|&About Quillet...");

    CAboutDlg about;
    ASSERT_TRUE(about.Create(nullptr));
    EXPECT_EQ(about.windowTitle().toStdString(), "About Quillet");
    QStringList labels;
    for (const QLabel* label : about.findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) labels << label->text();
    }
    // Labels without text were left out above, so this line must be the only visible label text in
    // the box.
    EXPECT_EQ(labels.join(QLatin1Char('|')).toStdString(), "Quillet, version 1.0");
    EXPECT_EQ(about.GetDlgItemText(IDOK).toStdString(), "OK");
}

TEST_F(EnglishShellTest, TheEnglishSkinIsLoaded) {
    QFile english(":/art/skin-en.png");
    ASSERT_TRUE(english.open(QIODevice::ReadOnly));
    // The expected picture is decoded straight from the resource, bypassing LoadSkin, so the
    // comparison shows which of the two skins the application picked.
    const QImage expected = QImage::fromData(english.readAll(), "PNG");
    ASSERT_TRUE(m_app.LoadSkin(QStringLiteral("PNG")));
    const QImage& skin = *m_app.GetSkinImage();
    ASSERT_EQ(skin.size(), QSize(2560, 2000));
    // Both sides are converted to one pixel format, so that a difference in storage format alone
    // does not make equal pictures compare as unequal.
    EXPECT_EQ(skin.convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));

    // Only the words of the title band differ from the Chinese skin.
    QFile chinese(":/art/skin.png");
    ASSERT_TRUE(chinese.open(QIODevice::ReadOnly));
    const QImage other =
        QImage::fromData(chinese.readAll(), "PNG").convertToFormat(QImage::Format_ARGB32);
    // Starts as a null rectangle, and uniting that with another gives the other one. It grows into
    // the bounding box of all differing pixels: differences at (900, 60) and (1000, 100) alone
    // would give 101 by 41 pixels starting at (900, 60).
    QRect differ;
    const QImage mine = expected.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < mine.height(); ++y) {
        for (int x = 0; x < mine.width(); ++x) {
            if (mine.pixel(x, y) != other.pixel(x, y)) differ |= QRect(x, y, 1, 1);
        }
    }
    // Two identical skins would mean that the English one carries no words of its own.
    EXPECT_FALSE(differ.isEmpty());
    // The allowed area spans x from 830 to 1739 and y from 58 to 126, both ends included; the + 1
    // takes in row 126. One differing pixel outside it stretches the box and fails the check.
    EXPECT_TRUE(QRect(830, 58, 1740 - 830, 126 - 58 + 1).contains(differ))
        << differ.x() << "," << differ.y() << " " << differ.width() << "x" << differ.height();
}

}  // namespace
