#pragma once
// A throw-away certificate for the stand-in, made with the openssl command:
// self-signed, valid for 127.0.0.1 and localhost, so a client that checks
// host names accepts it once it trusts the file.

#include <string>

namespace quorvane::standin {

struct CertificateFiles {
    std::string certificate;  // PEM; also the CA file clients trust
    std::string key;          // PEM, unencrypted
    std::string error;        // empty on success
};

CertificateFiles makeCertificate(const std::string& directory);

}  // namespace quorvane::standin
