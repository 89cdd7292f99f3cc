// Any bytes in any chunking into the reply assembler. The input is a sequence of reads: one
// byte giving the read's count (-1 to 200), then that many bytes of the read (as far as the
// input goes; the rest of the receive area keeps what the previous read left there).

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/ReplyParser.h"

namespace {

class NullOutput : public LinkOutput {
  public:
    void ShowLogEntry(const QString&, bool) override {}
    void SetStatusText(const QString&) override {}
    void PostNotice(NoticeKind kind, int channel) override {
        if (kind < NOTICE_LOCAL_PORT || kind > NOTICE_SERIAL || channel < 1 || channel > 8)
            std::abort();
    }
    void SetMacText(const QString&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    DeviceConfig live, history;
    uint8_t historyView = data[0] & 1;
    QString message;
    NullOutput out;
    ReplyContext ctx{live, history, historyView, message, out};
    ReplyAssembler assembler;
    // On the heap, exactly 200 bytes, so a read past the receive area is caught.
    auto* area = static_cast<uint8_t*>(std::malloc(RECV_AREA_SIZE));
    std::memset(area, 0xFA, RECV_AREA_SIZE);

    size_t at = 1;
    while (at < size) {
        const int32_t count = static_cast<int32_t>(data[at++] % 202) - 1;
        const size_t take = count > 0 ? std::min<size_t>(static_cast<size_t>(count), size - at) : 0;
        std::memcpy(area, data + at, take);
        at += take;
        assembler.ParseReplies(area, count, ctx);
        if (assembler.m_nHeld < 0 || assembler.m_nHeld > RECV_AREA_SIZE) std::abort();
    }
    std::free(area);
    return 0;
}
