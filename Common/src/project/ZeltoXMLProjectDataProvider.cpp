#include "project/ZeltoXMLProjectDataProvider.hpp"

#include <boost/property_tree/xml_parser.hpp>
#include <istream>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "device/ZeltoIDGenerator.hpp"
#include "project/PackageBase64.hpp"
#include "project/ProjectPackageFormat.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/XMLNestingGuard.hpp"

namespace Common {

namespace {

namespace pt = boost::property_tree;
namespace names = ProjectPackage;

// Attributes are looked up with an explicit path, so that names are never split at a '.'.
std::string attribute(const pt::ptree& element, const char* name) {
    return element.get_child(pt::ptree::path_type(names::Attributes) / name).data();
}

Bytes decodeBinaryElement(const pt::ptree& element) {
    if (attribute(element, names::Encoding) != names::Base64Encoding) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                          "Unknown binary encoding");
    }
    return decodeBase64(element.data());
}

// The bytes of a package as a stream, read where they are: a package takes up to 64 MiB, and the
// reader makes a copy of its own.
class BytesBuffer : public std::streambuf {
  public:
    explicit BytesBuffer(const Bytes& bytes) {
        // Only read: the get area is never written to.
        char* begin = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
        setg(begin, begin, begin + bytes.size());
    }
};

pt::ptree parse(const Bytes& package) {
    const std::string_view text(reinterpret_cast<const char*>(package.data()), package.size());
    switch (xmlWithinBounds(text, ZeltoXMLProjectDataProvider::MaxNestingDepth,
                            ZeltoXMLProjectDataProvider::MaxNodes)) {
        case XmlBounds::TooDeep:
            throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                              "Package elements are nested too deeply");
        case XmlBounds::TooManyNodes:
            throw ProjectStoreRecallException(
                ProjectStoreRecallException::kMalformedPackage,
                "Package has more than " + std::to_string(ZeltoXMLProjectDataProvider::MaxNodes) +
                    " elements and attributes");
        case XmlBounds::Within:
            break;
    }
    BytesBuffer buffer(package);
    std::istream in(&buffer);
    pt::ptree document;
    try {
        pt::read_xml(in, document);
    } catch (const pt::xml_parser_error& error) {
        throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                          error.what());
    }
    return document;
}

// The text with its ASCII letters in lower case.
std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

pt::ptree& root(pt::ptree& document) {
    if (const auto package = document.get_child_optional(names::Root)) return *package;
    return document.get_child(names::LegacyRoot);
}

}  // namespace

ZeltoXMLProjectDataProvider::ZeltoXMLProjectDataProvider(const Bytes& package) {
    // The parts are taken out of the parsed document rather than copied: the settings they hold
    // make up most of the package.
    pt::ptree document = parse(package);
    pt::ptree& package_root = root(document);
    header_.swap(package_root.get_child(names::Header));
    if (const auto dependencies = package_root.get_child_optional(names::Dependencies)) {
        dependencies_.swap(*dependencies);
    }
    if (const auto body = package_root.get_child_optional(names::Body)) body_.swap(*body);
}

ProjectHeader ZeltoXMLProjectDataProvider::header() const {
    ProjectHeader header;
    header.name = header_.get_child(names::Name).data();
    header.description = header_.get_child(names::Description).data();
    header.owner = header_.get_child(names::Owner).data();
    header.timestamp = header_.get_child(names::Timestamp).data();
    header.version = header_.get_child(names::Version).data();
    return header;
}

std::vector<std::string> ZeltoXMLProjectDataProvider::componentNames() const {
    std::vector<std::string> result;
    if (const auto components = dependencies_.get_child_optional(names::Components)) {
        for (const auto& [element, child] : *components) {
            if (element == names::Component)
                result.push_back(attribute(child, names::ComponentName));
        }
    }
    return result;
}

// The lookups walk the same entries as the lists: Component and Device elements. Anything else
// between them (a comment, an element of another name) is no entry and is passed over.
Bytes ZeltoXMLProjectDataProvider::componentSettings(const std::string& name) const {
    if (const auto components = dependencies_.get_child_optional(names::Components)) {
        for (const auto& entry : *components) {
            if (entry.first != names::Component) continue;
            if (attribute(entry.second, names::ComponentName) == name) {
                return decodeBinaryElement(entry.second.get_child(names::Settings));
            }
        }
    }
    throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                      "Component settings not available for '" + name + "'.");
}

std::vector<DeviceDescriptor> ZeltoXMLProjectDataProvider::devices() const {
    std::vector<DeviceDescriptor> devices;
    if (const auto list =
            body_.get_child_optional(pt::ptree::path_type(names::System) / names::Devices)) {
        for (const auto& [element, child] : *list) {
            if (element != names::Device) continue;
            DeviceDescriptor device;
            device.deviceTypeID = attribute(child, names::DeviceTypeID);
            device.deviceUUID = uuidFromText(attribute(child, names::DeviceUUID));
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

Bytes ZeltoXMLProjectDataProvider::deviceSettings(const DeviceDescriptor& device) const {
    const std::string uuid = uuidToText(device.deviceUUID);
    if (const auto list =
            body_.get_child_optional(pt::ptree::path_type(names::System) / names::Devices)) {
        for (const auto& entry : *list) {
            if (entry.first != names::Device) continue;
            // UUID texts are read in either case, as devices() reads them; ours are lower case.
            if (asciiLower(attribute(entry.second, names::DeviceUUID)) == uuid) {
                return decodeBinaryElement(entry.second.get_child(names::Settings));
            }
        }
    }
    throw ProjectStoreRecallException(ProjectStoreRecallException::kMalformedPackage,
                                      "Device settings not available for [" + uuid + "].");
}

}  // namespace Common
