#pragma once

// A page created as the main window creates it: heights handed over first, then the window,
// owned by a small host dialog that records the notices it receives. Every test runs in a fresh
// current directory, so that users.dat is its own, with message boxes caught by a hook.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <utility>
#include <vector>

#include "page/Pages.h"
#include "platform/Dialog.h"
#include "support/addresses.h"
#include "support/test_env.h"

class NoticeHost : public CDialog {
  public:
    NoticeHost();
    std::vector<std::pair<WPARAM, LPARAM>> m_notices;
};

class PageTest : public ::testing::Test {
  protected:
    PageTest();
    ~PageTest() override;

    // Constructs the page and creates its window for a 1920-pixel-wide screen of the given
    // height: content height 1650, visible height screenHeight - 180.
    CPages& StartPage(int screenHeight = 1080);
    QWidget* Item(int id) const { return m_page->GetDlgItem(id); }
    // The address shown by an IP-address control.
    DWORD AddressOf(int id) const;
    void SetAddress(int id, DWORD address);
    void WriteUsersDat(const QByteArray& content) const;

    std::vector<QString> m_boxes;  // texts of the message boxes shown
    QTemporaryDir m_dir;
    quillet::test::ScopedCurrentDir m_cwd{m_dir.path()};
    std::unique_ptr<NoticeHost> m_host;
    std::unique_ptr<CPages> m_page;
};

using quillet::test::HostOrder;
using quillet::test::Ip;
