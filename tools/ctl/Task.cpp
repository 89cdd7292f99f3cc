#include "ctl/Task.h"

#include "link/Protocol.h"

namespace ctl {

bool IsChange(int code) {
    return (code >= CMD_SET_IP && code <= CMD_SET_REMOTE_IP) || code == CMD_SET_MAC;
}

std::shared_ptr<const PartialConfig> NoTarget() {
    static const auto none = std::make_shared<const PartialConfig>();
    return none;
}

bool DeviceResult::changed() const {
    for (const Command& c : sent)
        if (IsChange(c.code)) return true;
    return false;
}

std::vector<Difference> DeviceResult::differences() const {
    std::vector<Difference> out;
    for (int i = 0; i < kFieldCount; ++i)
        if (differing.test(static_cast<size_t>(i)))
            out.push_back({i, (*before)[i], *(*task.target)[i]});
    return out;
}

}  // namespace ctl
