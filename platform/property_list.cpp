#include "platform/property_list.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "platform/posix_error.h"

namespace platform {

struct PropertyList::Tree {
    explicit Tree(plist_t root) : root(root) {}
    ~Tree() { plist_free(root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    plist_t root;
};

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
    plist_t root = nullptr;
    // plist_from_memory tells XML from binary by the "bplist00" magic.
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    if (root == nullptr) {
        throw PropertyListError("property list error: the data is no valid XML or binary property list");
    }
    return PropertyList(std::make_shared<Tree>(root));
}

bool PropertyList::isDictionary() const {
    return plist_get_node_type(tree_->root) == PLIST_DICT;
}

PropertyList::Kind PropertyList::kind(const std::string& key) const {
    if (!isDictionary()) {
        return Kind::missing;
    }
    plist_t node = plist_dict_get_item(tree_->root, key.c_str());
    if (node == nullptr) {
        return Kind::missing;
    }
    return plist_get_node_type(node) == PLIST_STRING ? Kind::string : Kind::other;
}

std::optional<std::string> PropertyList::string(const std::string& key) const {
    if (kind(key) != Kind::string) {
        return std::nullopt;
    }
    plist_t node = plist_dict_get_item(tree_->root, key.c_str());
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) {
        return std::string();
    }
    std::string result(value);
    std::free(value);
    return result;
}

}  // namespace platform
