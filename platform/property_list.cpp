#include "platform/property_list.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <type_traits>

#include "platform/binary_property_list.h"
#include "platform/posix_error.h"

namespace platform {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using OwnedPlist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// The string of a string node with its length.
std::string stringOf(plist_t node) {
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(length));
}

}  // namespace

PropertyList PropertyList::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw posixError(errno == 0 ? ENOENT : errno, "cannot read", path);
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw posixError(EIO, "cannot read", path);
    }
    return parse(bytes);
}

PropertyList PropertyList::parse(std::string_view bytes) {
    if (bytes.empty()) {
        throw PropertyListError("property list error: the file is empty");
    }
    if (bytes.size() > UINT32_MAX) {
        throw PropertyListError("property list error: the file is too large");
    }
    const bool binary = bytes.starts_with("bplist00");
    // XML has no NUL character. The library would take one inside a key as the key's end, so such
    // a document is refused as the malformed XML it is.
    if (!binary && bytes.find('\0') != std::string_view::npos) {
        throw PropertyListError("property list error: the XML holds a NUL character");
    }
    plist_t parsed = nullptr;
    // plist_from_memory tells XML from binary by the "bplist00" magic.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &parsed);
    OwnedPlist root(parsed);
    if (root == nullptr) {
        throw PropertyListError("property list error: the data is no valid XML or binary property list");
    }
    PropertyList list;
    list.dictionary_ = plist_get_node_type(root.get()) == PLIST_DICT;
    if (!list.dictionary_) {
        return list;
    }
    if (binary) {
        // The library has accepted the list, but it ends ASCII strings and keys at their first NUL;
        // the entries are taken from the bytes themselves so that they keep their length.
        std::optional<std::vector<BinaryPropertyListEntry>> entries = binaryTopLevelDictionary(bytes);
        if (!entries) {
            throw PropertyListError("property list error: the top-level object is unreadable");
        }
        for (BinaryPropertyListEntry& entry : *entries) {
            list.entries_.emplace(std::move(entry.key), std::move(entry.string));
        }
        return list;
    }
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root.get(), &iterator);
    std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root.get(), iterator, &key, &value);
        if (key == nullptr) {
            break;
        }
        std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
        std::optional<std::string> text;
        if (plist_get_node_type(value) == PLIST_STRING) {
            text = stringOf(value);
        }
        list.entries_.emplace(key, std::move(text));
    }
    return list;
}

bool PropertyList::isDictionary() const {
    return dictionary_;
}

PropertyList::Kind PropertyList::kind(const std::string& key) const {
    auto entry = entries_.find(key);
    if (entry == entries_.end()) {
        return Kind::missing;
    }
    return entry->second ? Kind::string : Kind::other;
}

std::optional<std::string> PropertyList::string(const std::string& key) const {
    auto entry = entries_.find(key);
    return entry == entries_.end() ? std::nullopt : entry->second;
}

}  // namespace platform
