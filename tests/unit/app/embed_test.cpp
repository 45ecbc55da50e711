#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "embedded.h"
#include "sha256.h"

namespace {

std::string runAndCapture(const std::string& command) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedImage, IsNotCopiedIntoMemoryAtStart) {
    unsigned long size = 0;
    long before = 0, after = 0, ignored = 0;
    std::string report = runAndCapture(EMBED_PROBE);
    ASSERT_EQ(std::sscanf(report.c_str(), "%lu %ld %ld %ld", &size, &before, &after, &ignored), 4) << report;
    EXPECT_EQ(size, 32u * 1024 * 1024);
    // Untouched, the image costs nothing resident; reading it all shows the
    // measurement would see a copy.
    EXPECT_LT(before, 12 * 1024) << "kB resident before reading the image";
    EXPECT_GT(after - before, 28 * 1024) << "kB paged in by reading the image";
}

TEST(EmbeddedImage, BytesEqualTheInputFile) {
    auto expected = readFile(BIG_IMAGE);
    auto image = quorvane::embeddedImage();
    ASSERT_EQ(image.size(), expected.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), expected.begin()));

    std::string dumped = ::testing::TempDir() + "/embedded-image-dump.bin";
    ASSERT_EQ(std::system((std::string(EMBED_PROBE) + " dump " + dumped).c_str()), 0);
    EXPECT_EQ(readFile(dumped), expected);
    std::remove(dumped.c_str());
}

// The root script checks its copy of the image against this digest: it must
// be the carried bytes', taken from the very file the build embedded.
TEST(EmbeddedImage, DigestIsTheSha256OfTheEmbeddedBytes) {
    const std::string digest(quorvane::embeddedImageDigest());
    EXPECT_EQ(digest, quorvane::sha256Hex(quorvane::embeddedImage()));
    const auto file = readFile(BIG_IMAGE);
    EXPECT_EQ(digest, quorvane::sha256Hex(std::span<const unsigned char>(file.data(), file.size())));
    EXPECT_EQ(digest.size(), 64u);
}

TEST(EmbeddedFrontend, ListsEveryFileByRelativePath) {
    std::vector<std::string> paths;
    for (const auto& file : quorvane::embeddedFrontend()) paths.emplace_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"index.html", "sub/a.js"}));
}

TEST(EmbeddedFrontend, LookupFindsOnlyExactPaths) {
    const auto* index = quorvane::findFrontendFile("index.html");
    ASSERT_NE(index, nullptr);
    std::string text(index->bytes.begin(), index->bytes.end());
    EXPECT_EQ(text, "<!doctype html><title>fixture</title>\n");
    EXPECT_EQ(quorvane::findFrontendFile("/sub/a.js"), quorvane::findFrontendFile("sub/a.js"));
    EXPECT_NE(quorvane::findFrontendFile("/sub/a.js"), nullptr);

    for (const char* missing : {"", "/", "sub", "sub/", "missing.css", "../index.html", "sub/../index.html",
                                "INDEX.HTML", "index.html/"}) {
        EXPECT_EQ(quorvane::findFrontendFile(missing), nullptr) << missing;
    }
}

}  // namespace
