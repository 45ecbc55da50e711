#pragma once
// A private temporary folder for one test, removed with all it holds when the
// test ends.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace quorvane::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = "/tmp/quorvane_test_XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        const std::string command = "rm -rf '" + path_ + "'";
        [[maybe_unused]] int ignored = std::system(command.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace quorvane::testing
