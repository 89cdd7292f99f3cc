// Saves users.dat in the directory given, over and over, alternating two known records, until it
// is killed. It gives up by itself after a few seconds so that a forgotten one does not run on.

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "history_records.h"
#include "link/History.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: history_writer DIRECTORY\n");
        return 2;
    }
    if (::chdir(argv[1]) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const DeviceConfig records[2] = {hardening::UniformRecord(hardening::kRecordByteA),
                                     hardening::UniformRecord(hardening::kRecordByteB)};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (unsigned i = 0; std::chrono::steady_clock::now() < deadline; ++i) {
        if (!SaveHistory(records[i % 2])) return 1;
    }
    return 0;
}
