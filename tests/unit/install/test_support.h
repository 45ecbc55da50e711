#pragma once
// Small helpers for the install pipeline's tests: a private temporary
// folder, file writing, and environment variables set for one test only.

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "temp_dir.h"

namespace quorvane::testing {

inline void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        ::mkdir(path.substr(0, slash).c_str(), 0755);
        if (slash == std::string::npos) break;
    }
}

// Writes `text` at `path`, making the folders above it.
inline void writeFile(const std::string& path, const std::string& text, std::ios::openmode mode = std::ios::trunc) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeFolders(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::out | mode);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

inline void appendFile(const std::string& path, const std::string& text) { writeFile(path, text, std::ios::app); }

// Sets (or, with no value, unsets) an environment variable until the end of
// the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace quorvane::testing
