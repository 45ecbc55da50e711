// The address book: an envelope whose "data" text holds the document. Any
// body either decodes or is refused with a text. A decoded book, written back
// as registration writes it, must keep everything that was read: the document
// the catalogue would store equals the one read, except for the normalising
// the record rules give (row_id 0 and empty texts left out, "tags" null when
// there was no list, "peers" and "tag_colors" always present). Writing it,
// wrapping it in an envelope and decoding that again gives the same text.

#include <algorithm>
#include <string>
#include <vector>
#include <string_view>

#include <nlohmann/json.hpp>

#include "address_book.h"
#include "fuzz_support.h"
#include "json_writer.h"

namespace {

using nlohmann::json;

bool absent(const json& object, const char* key) { return !object.contains(key) || object.at(key).is_null(); }

json expectedPeer(json peer) {
    if (absent(peer, "row_id") || peer.at("row_id") == 0) peer.erase("row_id");
    if (absent(peer, "id")) peer["id"] = "";
    for (const char* key : {"username", "hostname", "alias", "platform", "rd_server", "rd_relay", "rd_key"}) {
        if (absent(peer, key) || peer.at(key) == "") peer.erase(key);
    }
    if (!peer.contains("tags")) peer["tags"] = nullptr;
    return peer;
}

json expectedDocument(const json& read) {
    json document = read.is_object() ? read : json::object();
    json peers = json::array();
    if (!absent(read, "peers")) {
        for (const json& peer : read.at("peers")) peers.push_back(expectedPeer(peer));
    }
    document["peers"] = peers;
    if (absent(read, "tag_colors")) document["tag_colors"] = "";
    return document;
}

// Named members first, in their order; the document's: "peers", "tag_colors".
void checkMemberOrder(const nlohmann::ordered_json& document) {
    auto member = document.begin();
    FUZZ_CHECK(member != document.end() && member.key() == "peers", "\"peers\" is not the first member");
    ++member;
    FUZZ_CHECK(member != document.end() && member.key() == "tag_colors", "\"tag_colors\" is not the second member");
    static const std::vector<std::string> named = {"row_id", "id",        "username", "hostname", "alias",
                                                   "platform", "tags",    "rd_server", "rd_relay", "rd_key"};
    for (const auto& peer : document.at("peers")) {
        std::size_t position = 0;
        bool others = false;
        for (auto entry = peer.begin(); entry != peer.end(); ++entry) {
            const auto at = std::find(named.begin(), named.end(), entry.key());
            if (at == named.end()) {
                others = true;
                continue;
            }
            const auto index = static_cast<std::size_t>(at - named.begin());
            FUZZ_CHECK(!others && index >= position, "an entry's named members are out of order");
            position = index + 1;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const quorvane::AddressBookRead read = quorvane::decodeAddressBook(body);
    if (read.error) {
        FUZZ_CHECK(!read.error.text().empty(), "a refusal without a text");
        return 0;
    }

    const std::string written = quorvane::encodeAbData(read.data);
    const json writtenDocument = json::parse(written, nullptr, false);
    FUZZ_CHECK(!writtenDocument.is_discarded() && writtenDocument.is_object(), "the written document is not an object");
    checkMemberOrder(nlohmann::ordered_json::parse(written));

    // Only a body that nlohmann reads as one whole value is compared member by
    // member; text after the envelope is allowed and ignored.
    const json envelope = json::parse(body, nullptr, false);
    if (!envelope.is_discarded()) {
        const std::string documentText = absent(envelope, "data") ? "" : envelope.at("data").get<std::string>();
        const json readDocument = documentText.empty() ? json() : json::parse(documentText, nullptr, false);
        FUZZ_CHECK(!readDocument.is_discarded(), "a document that is not JSON was decoded");
        if (writtenDocument != expectedDocument(readDocument)) {
            std::fprintf(stderr, "read:    %s\nwritten: %s\n", documentText.c_str(), written.c_str());
        }
        FUZZ_CHECK(writtenDocument == expectedDocument(readDocument), "writing the book back lost or changed data");
    }

    const std::string again = quorvane::encodeJson(json{{"data", written}});
    const quorvane::AddressBookRead reread = quorvane::decodeAddressBook(again);
    FUZZ_CHECK(!reread.error, "the written book does not decode");
    FUZZ_CHECK(quorvane::encodeAbData(reread.data) == written, "decoding the written book changes it");
    for (const auto& peer : read.data.Peers) {
        FUZZ_CHECK(quorvane::listsPeer(reread.data, peer.ID), "a peer is missing after writing the book");
    }
    return 0;
}
