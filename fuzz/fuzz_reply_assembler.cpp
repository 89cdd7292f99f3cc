// Any bytes in any chunking into the reply assembler. The input is a sequence of reads: one
// byte giving the read's count (-1 to 200), then that many bytes of the read (as far as the
// input goes; the rest of the receive area keeps what the previous read left there). Every
// frame that comes out is decoded and given its texts.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/ReplyParser.h"

namespace {

// A frame out of the assembler is whole and has the shape of its code.
void CheckFrame(const ReplyFrame& frame) {
    if (frame.bytes[0] != FRAME_START_0 || frame.bytes[1] != FRAME_START_1) std::abort();
    const ReplyShape shape = ReplyShapeOf(frame.code());
    if (shape.size == 0) std::abort();
    if (IsConfigBlock(frame.code())) {
        const bool full =
            frame.bytes[3] == CONFIG_BLOCK_FULL_LENGTH && frame.size == CONFIG_BLOCK_FULL_SIZE;
        const bool short_ =
            frame.bytes[3] == CONFIG_BLOCK_SHORT_LENGTH && frame.size == CONFIG_BLOCK_SHORT_SIZE;
        if (!full && !short_) std::abort();
    } else if (frame.size != shape.size || (shape.length >= 0 && frame.bytes[3] != shape.length)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    DeviceConfig live;
    ReplyAssembler assembler;
    // On the heap, exactly 200 bytes, so a read past the receive area is caught.
    auto* area = static_cast<uint8_t*>(std::malloc(RECV_AREA_SIZE));
    std::memset(area, 0xFA, RECV_AREA_SIZE);

    size_t at = 0;
    while (at < size) {
        const int32_t count = static_cast<int32_t>(data[at++] % 202) - 1;
        const size_t take = count > 0 ? std::min<size_t>(static_cast<size_t>(count), size - at) : 0;
        std::memcpy(area, data + at, take);
        at += take;
        const ReplyFrames frames = assembler.Take(area, count);
        if (assembler.m_nHeld < 0 || assembler.m_nHeld > RECV_AREA_SIZE) std::abort();
        int pass = 0;
        for (const ReplyFrame frame : frames) {
            CheckFrame(frame);
            if (frame.pass < pass || frame.pass >= frames.passes()) std::abort();
            pass = frame.pass;
            const ReplyEffect e = ApplyReply(frame, live);
            if (e.notice && (e.noticeKind < NOTICE_LOCAL_PORT || e.noticeKind > NOTICE_SERIAL ||
                             e.channel < 1 || e.channel > 8))
                std::abort();
            if (e.message && ReplyText(frame.bytes).isEmpty()) std::abort();
            if (e.log == ReplyEffect::LOG_REPORT && ConfigReportText(live).isEmpty()) std::abort();
            if (e.status != ReplyEffect::STATUS_NONE && ReplyStatusText(e.status).isEmpty())
                std::abort();
        }
    }
    std::free(area);
    return 0;
}
