#pragma once
// Shape of the table that the build generates next to the embedded bytes.

namespace quorvane::embedded_table {

struct Row {
    const char* path;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const unsigned char* const imageBegin;
extern const unsigned char* const imageEnd;
extern const Row rows[];  // ends with a row whose path is nullptr
extern const char* const imageDigest;  // SHA-256 of the image, 64 hex digits

}  // namespace quorvane::embedded_table
