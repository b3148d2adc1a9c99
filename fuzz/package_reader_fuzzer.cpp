// Feeds arbitrary bytes to the project package reader, as a client's HTTP body would.
//
// Besides crashes and sanitizer reports it checks three properties:
// - the reader fails only with the errors it documents;
// - a package it reads completely is written again by the package writer and read back the same;
// - the nesting guard agrees with the depth the XML reader actually builds.
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "project/PackageBase64.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/XMLNestingGuard.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "project/ZeltoXMLProjectPackageWriter.hpp"

namespace {

namespace pt = boost::property_tree;
using Common::Bytes;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

std::size_t elementDepth(const pt::ptree& tree) {
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree) {
        if (key == "<xmlattr>" || key == "<xmlcomment>") continue;
        deepest = std::max(deepest, 1 + elementDepth(child));
    }
    return deepest;
}

void checkNestingGuard(const std::string& text) {
    constexpr std::size_t limit = Common::ZeltoXMLProjectDataProvider::MaxNestingDepth;
    const bool within = Common::xmlNestingWithin(text, limit);
    // A document the guard refuses is parsed here only while it is too short to nest deep enough
    // to exhaust the stack.
    if (!within && text.size() > 4096) return;
    std::istringstream in(text);
    pt::ptree tree;
    try {
        pt::read_xml(in, tree);
    } catch (const pt::xml_parser_error&) {
        return;
    }
    const std::size_t depth = elementDepth(tree);
    if (within != (depth <= limit)) fail("nesting guard disagrees with the reader");
    // At the document's own depth as the limit the guard must be exact, so that a miscount shows
    // in shallow documents too.
    if (!Common::xmlNestingWithin(text, depth)) fail("nesting guard counts too deep");
    if (depth > 0 && Common::xmlNestingWithin(text, depth - 1)) {
        fail("nesting guard counts too shallow");
    }
}

struct Project {
    Common::ProjectHeader header;
    std::vector<std::string> names;
    std::vector<Bytes> componentSettings;
    std::vector<Common::DeviceDescriptor> devices;
    std::vector<Bytes> deviceSettings;

    explicit Project(const Common::IProjectDataProvider& provider)
        : header(provider.header()), names(provider.componentNames()), devices(provider.devices()) {
        for (const auto& name : names)
            componentSettings.push_back(provider.componentSettings(name));
        for (const auto& device : devices)
            deviceSettings.push_back(provider.deviceSettings(device));
    }

    bool operator==(const Project&) const = default;
};

void checkRoundTrip(const Project& project) {
    Common::ZeltoXMLProjectPackageWriter writer(project.header);
    for (std::size_t i = 0; i < project.names.size(); ++i) {
        writer.addComponent(project.names[i], project.componentSettings[i]);
    }
    for (std::size_t i = 0; i < project.devices.size(); ++i) {
        writer.addDevice(project.devices[i], project.deviceSettings[i]);
    }
    const Project again{Common::ZeltoXMLProjectDataProvider(writer.write())};
    // Lookups return the first entry of a name or UUID, so repeated entries read back as the
    // first one's settings in both packages alike.
    if (!(again == project)) fail("a written package reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    checkNestingGuard(Common::textFromBytes(bytes));
    try {
        const Common::ZeltoXMLProjectDataProvider provider(bytes);
        checkRoundTrip(Project(provider));
    } catch (const Common::ProjectStoreRecallException&) {
    } catch (const pt::ptree_bad_path&) {
    } catch (const Common::Base64Exception&) {
    } catch (const std::invalid_argument&) {  // "Invalid UUID"
    }
    return 0;
}
