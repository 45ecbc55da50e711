#include "address_book.h"

#include "json_reading.h"
#include "json_writer.h"

namespace quorvane {
namespace {

using nlohmann::ordered_json;

const char* const peerKeys[] = {"row_id", "id",        "username", "hostname", "alias",
                                "platform", "tags",    "rd_server", "rd_relay", "rd_key"};
const char* const dataKeys[] = {"peers", "tag_colors"};

template <std::size_t N>
ordered_json membersOtherThan(const ordered_json& object, const char* const (&named)[N]) {
    ordered_json others = ordered_json::object();
    for (auto member = object.begin(); member != object.end(); ++member) {
        bool isNamed = false;
        for (const char* key : named) isNamed = isNamed || member.key() == key;
        if (!isNamed) others[member.key()] = *member;
    }
    return others;
}

Error readTags(const ordered_json& entry, std::optional<std::vector<std::string>>& tags) {
    auto found = entry.find("tags");
    if (found == entry.end() || found->is_null()) return Error();
    if (!found->is_array()) return Error::failure("json: the value of \"tags\" is not a list");
    std::vector<std::string> list;
    for (const auto& tag : *found) {
        if (!tag.is_string()) return Error::failure("json: a tag is not a string");
        list.push_back(tag.get<std::string>());
    }
    tags = std::move(list);
    return Error();
}

Error readPeer(const ordered_json& entry, AbPeer& peer) {
    if (!entry.is_object()) return Error::failure("json: an address-book entry is not an object");
    for (Error failure : {readInteger(entry, "row_id", peer.RowID), readText(entry, "id", peer.ID),
                          readText(entry, "username", peer.Username), readText(entry, "hostname", peer.Hostname),
                          readText(entry, "alias", peer.Alias), readText(entry, "platform", peer.Platform),
                          readTags(entry, peer.Tags), readText(entry, "rd_server", peer.RendezvousServer),
                          readText(entry, "rd_relay", peer.RelayServer), readText(entry, "rd_key", peer.Key)}) {
        if (failure) return failure;
    }
    peer.otherMembers = membersOtherThan(entry, peerKeys);
    return Error();
}

Error readDocument(std::string_view text, AbData& data) {
    const auto parsed = readWholeOrderedJsonValue(text);
    if (parsed.error) return parsed.error;
    if (parsed.value.is_null()) return Error();
    if (!parsed.value.is_object()) return Error::failure("json: the address book is not an object");
    if (Error failure = readText(parsed.value, "tag_colors", data.TagColors)) return failure;
    auto peers = parsed.value.find("peers");
    if (peers != parsed.value.end() && !peers->is_null()) {
        if (!peers->is_array()) return Error::failure("json: the value of \"peers\" is not a list");
        for (const auto& entry : *peers) {
            AbPeer peer;
            if (Error failure = readPeer(entry, peer)) return failure;
            data.Peers.push_back(std::move(peer));
        }
    }
    data.otherMembers = membersOtherThan(parsed.value, dataKeys);
    return Error();
}

void putText(ordered_json& object, const char* key, const std::string& value) {
    if (!value.empty()) object[key] = value;
}

ordered_json peerJson(const AbPeer& peer) {
    ordered_json entry = ordered_json::object();
    if (peer.RowID != 0) entry["row_id"] = peer.RowID;
    entry["id"] = peer.ID;
    putText(entry, "username", peer.Username);
    putText(entry, "hostname", peer.Hostname);
    putText(entry, "alias", peer.Alias);
    putText(entry, "platform", peer.Platform);
    entry["tags"] = peer.Tags.has_value() ? ordered_json(*peer.Tags) : ordered_json(nullptr);
    putText(entry, "rd_server", peer.RendezvousServer);
    putText(entry, "rd_relay", peer.RelayServer);
    putText(entry, "rd_key", peer.Key);
    for (auto member = peer.otherMembers.begin(); member != peer.otherMembers.end(); ++member) {
        entry[member.key()] = *member;
    }
    return entry;
}

}  // namespace

AddressBookRead decodeAddressBook(std::string_view body) {
    AddressBookRead read;
    const auto envelope = readFirstOrderedJsonValue(body);
    if (envelope.error) {
        read.error = envelope.error;
        return read;
    }
    if (!envelope.value.is_object()) {
        read.error = Error::failure("json: the address-book answer is not an object");
        return read;
    }
    std::string document;
    if (Error failure = readText(envelope.value, "data", document)) {
        read.error = failure;
        return read;
    }
    if (!document.empty()) read.error = readDocument(document, read.data);
    return read;
}

std::string encodeAbData(const AbData& data) {
    ordered_json document = ordered_json::object();
    document["peers"] = ordered_json::array();
    for (const auto& peer : data.Peers) document["peers"].push_back(peerJson(peer));
    document["tag_colors"] = data.TagColors;
    for (auto member = data.otherMembers.begin(); member != data.otherMembers.end(); ++member) {
        document[member.key()] = *member;
    }
    return encodeJson(document);
}

bool listsPeer(const AbData& data, const std::string& id) {
    for (const auto& peer : data.Peers) {
        if (peer.ID == id) return true;
    }
    return false;
}

}  // namespace quorvane
