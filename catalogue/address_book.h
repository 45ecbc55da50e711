#pragma once
// The technician's address book as the catalogue stores it: an envelope whose
// "data" member holds the document as JSON text. Writing the document back
// replaces the stored one whole, so members these records do not name are
// kept as read and written back after the named ones: nothing the catalogue
// stored is lost by a registration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

namespace quorvane {

struct AbPeer {
    std::int64_t RowID = 0;
    std::string ID;
    std::string Username;
    std::string Hostname;
    std::string Alias;
    std::string Platform;
    std::optional<std::vector<std::string>> Tags;  // read without a list: written as null
    std::string RendezvousServer;
    std::string RelayServer;
    std::string Key;
    nlohmann::ordered_json otherMembers = nlohmann::ordered_json::object();
};

struct AbData {
    std::vector<AbPeer> Peers;
    std::string TagColors;  // a JSON object held as text
    nlohmann::ordered_json otherMembers = nlohmann::ordered_json::object();
};

struct AddressBookRead {
    AbData data;
    Error error;  // the body, or its document, did not decode
};

// Decodes the body of a read of the address book. An empty or absent "data"
// is an empty address book; anything that does not decode is an error, never
// an empty book.
AddressBookRead decodeAddressBook(std::string_view body);

// The document as compact JSON text, named members first in their order.
std::string encodeAbData(const AbData& data);

bool listsPeer(const AbData& data, const std::string& id);

}  // namespace quorvane
