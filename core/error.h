#pragma once
// Failures travel as values that carry a text; nothing is thrown across a
// function boundary of the installer.

#include <string>
#include <utility>

namespace quorvane {

class Error {
public:
    Error() = default;  // no error
    static Error failure(std::string text) { return Error(std::move(text)); }

    explicit operator bool() const { return failed_; }
    const std::string& text() const { return text_; }

private:
    explicit Error(std::string text) : failed_(true), text_(std::move(text)) {}
    bool failed_ = false;
    std::string text_;
};

}  // namespace quorvane
