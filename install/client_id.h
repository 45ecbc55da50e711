#pragma once
// The shape of a remote-desktop client's ID. The client prints its ID, or a
// refusal sentence ("Installation and administrative privileges required!"),
// on the same line and always with exit status 0, so only a text in the ID's
// shape may be registered or shown as the machine's ID.

#include <string_view>

namespace quorvane {

// 6 to 10 ASCII digits (the ID the client derives), or a custom ID: an ASCII
// letter followed by 5 to 15 ASCII letters, digits, '_' or '-'.
bool isClientId(std::string_view text);

}  // namespace quorvane
