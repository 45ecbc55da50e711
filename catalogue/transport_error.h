#pragma once
// What a technician reads when a request to the catalogue fails on the way:
// what happened, in Portuguese, followed by libcurl's own detail in
// parentheses for whoever reads the report afterwards.

#include <string>

namespace quorvane {

// curlCode is the CURLcode of the failed transfer; detail is libcurl's text
// for it (its error buffer, or the code's general text).
std::string describeTransportFailure(int curlCode, const std::string& detail);

}  // namespace quorvane
