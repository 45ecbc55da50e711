#pragma once
// Read-only views of what the build carried inside the executable: the
// client's disk image and the files of the wizard page. The bytes are never
// copied; the views point where the loader mapped them.

#include <cstddef>
#include <span>
#include <string_view>

namespace quorvane {

struct EmbeddedFile {
    std::string_view path;  // relative to the page folder, e.g. "index.html"
    std::span<const unsigned char> bytes;
};

std::span<const unsigned char> embeddedImage();

// The SHA-256 of that image as 64 lower-case hexadecimal digits, taken when
// the executable was built.
std::string_view embeddedImageDigest();

// Every file of the page folder, sorted by path.
std::span<const EmbeddedFile> embeddedFrontend();

// Looks a page file up by its path inside the folder; a leading "/" is
// accepted. Gives nullptr for anything that is not exactly one of the files.
const EmbeddedFile* findFrontendFile(std::string_view path);

}  // namespace quorvane
