#include "shell/FontStart.h"

#include <fontconfig/fontconfig.h>

#include <QFontDatabase>
#include <QStringList>
#include <system_error>

namespace {

// Set once, on the main thread, before any other thread asks for it.
std::shared_future<void>& FontConfigReady() {
    static std::shared_future<void> ready;
    return ready;
}

}  // namespace

void StartFontConfig() {
    try {
        FontConfigReady() = std::async(std::launch::async, [] { FcInit(); }).share();
    } catch (const std::system_error&) {
        // No thread to be had: Qt sets fontconfig up itself at the first font lookup.
    }
}

std::future<void> StartFontDatabase() {
    try {
        return std::async(std::launch::async, [ready = FontConfigReady()] {
            // Two set-ups at once would each read the configuration: Qt's waits for the first.
            if (ready.valid()) ready.wait();
            QFontDatabase::families();
        });
    } catch (const std::system_error&) {
        return {};
    }
}
