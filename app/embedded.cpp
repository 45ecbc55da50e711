#include "embedded.h"

#include <vector>

#include "embedded_table.h"

namespace quorvane {
namespace {

std::vector<EmbeddedFile> makeFileList() {
    std::vector<EmbeddedFile> files;
    for (const auto* row = embedded_table::rows; row->path != nullptr; ++row) {
        files.push_back({row->path, {row->begin, static_cast<std::size_t>(row->end - row->begin)}});
    }
    return files;
}

const std::vector<EmbeddedFile>& fileList() {
    static const std::vector<EmbeddedFile> files = makeFileList();
    return files;
}

}  // namespace

std::span<const unsigned char> embeddedImage() {
    return {embedded_table::imageBegin,
            static_cast<std::size_t>(embedded_table::imageEnd - embedded_table::imageBegin)};
}

std::string_view embeddedImageDigest() { return embedded_table::imageDigest; }

std::span<const EmbeddedFile> embeddedFrontend() { return fileList(); }

const EmbeddedFile* findFrontendFile(std::string_view path) {
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    for (const auto& file : fileList()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

}  // namespace quorvane
