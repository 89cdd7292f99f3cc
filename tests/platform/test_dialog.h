#pragma once

// A dialog for platform tests: records what reaches its message map and its key filter.

#include <QApplication>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <vector>

#include "platform/DataExchange.h"
#include "platform/Dialog.h"

struct Delivered {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class TestDialog : public CDialog {
  public:
    explicit TestDialog(const DialogTemplate& t) : CDialog(t) {}

    using CWnd::MapCommand;
    using CWnd::MapMessage;

    // Records a message in `delivered` and answers 0.
    void Record(UINT message) {
        MapMessage(message, [this, message](WPARAM w, LPARAM l) {
            delivered.push_back({message, w, l});
            return LRESULT{0};
        });
    }
    std::vector<Delivered> Messages(UINT message) const {
        std::vector<Delivered> out;
        for (const Delivered& d : delivered) {
            if (d.message == message) out.push_back(d);
        }
        return out;
    }

    BOOL PreTranslateMessage(MSG* pMsg) override {
        pretranslated.push_back(*pMsg);
        return consumeKeys && pMsg->message == WM_KEYDOWN ? TRUE : FALSE;
    }
    void DoDataExchange(CDataExchange* pDX) override {
        if (exchange) exchange(pDX);
    }
    BOOL OnInitDialog() override {
        const BOOL result = CDialog::OnInitDialog();
        if (afterInit) afterInit();
        return result;
    }
    void OnOK() override {
        ++okCalls;
        CDialog::OnOK();
    }
    void OnCancel() override {
        ++cancelCalls;
        CDialog::OnCancel();
    }

    std::vector<Delivered> delivered;
    std::vector<MSG> pretranslated;
    bool consumeKeys = false;
    std::function<void(CDataExchange*)> exchange;
    std::function<void()> afterInit;
    int okCalls = 0;
    int cancelCalls = 0;
};

// A spontaneous wheel turn over `widget` at `pos` (widget coordinates), delivered as the window
// system delivers one: to the widget under the pointer, then up its parents while ignored.
void TurnWheel(QWidget* widget, QPoint pos, int angleDeltaY);

// A test template of every control kind; `style` is the dialog's style.
DialogTemplate MakeTestTemplate(unsigned style = DLG_NONE);
