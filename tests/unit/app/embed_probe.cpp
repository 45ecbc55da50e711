// Reports the resident memory of a process that carries a 32 MB embedded
// image: "<image bytes> <rss kB before reading> <rss kB after reading>".
// With "dump PATH" it writes the embedded image to PATH instead.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "embedded.h"

namespace {

// Linux's measure: the test that asks for it is not run on macOS.
long residentKilobytes() {
    std::ifstream status("/proc/self/status");  // portable: linux-only
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    auto image = quorvane::embeddedImage();
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
        std::FILE* out = std::fopen(argv[2], "wb");
        if (out == nullptr) return 2;
        bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
        return (std::fclose(out) == 0 && ok) ? 0 : 3;
    }
    long before = residentKilobytes();
    unsigned long sum = 0;
    for (unsigned char byte : image) sum += byte;
    long after = residentKilobytes();
    std::printf("%zu %ld %ld %lu\n", image.size(), before, after, sum % 7);
    return 0;
}
