#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "project/IProjectDataProvider.hpp"

namespace Common {

// Reads a project package (see ZeltoXMLProjectPackageWriter). Construction parses the whole
// document; the operations read the parsed copy only.
//
// Errors: malformed XML (including elements nested deeper than MaxNestingDepth and more than
// MaxNodes elements and attributes) throws ProjectStoreRecallException (malformed package). A
// missing root, Header, header field, "name", "deviceTypeID", "deviceUUID" or "encoding" attribute,
// or Settings element throws the property tree's boost::property_tree::ptree_bad_path. An
// unparsable deviceUUID throws std::invalid_argument("Invalid UUID"); settings that are not valid
// Base64 throw Base64Exception; an encoding other than "base64" and settings not in the package
// throw ProjectStoreRecallException (malformed package).
class ZeltoXMLProjectDataProvider : public IProjectDataProvider {
  public:
    // Far deeper than any package; deeper documents are refused before they are parsed.
    static constexpr std::size_t MaxNestingDepth = 64;
    // The most elements and attributes (and comments) a package may have; larger ones are
    // refused before they are parsed, as parsing costs some hundred bytes for each. A package
    // holds five for each device and component (the settings are text), so a project of 1000
    // amplifiers has about 5000.
    static constexpr std::size_t MaxNodes = 50'000;

    explicit ZeltoXMLProjectDataProvider(const Bytes& package);

    ProjectHeader header() const override;
    std::vector<std::string> componentNames() const override;
    Bytes componentSettings(const std::string& name) const override;
    std::vector<DeviceDescriptor> devices() const override;
    Bytes deviceSettings(const DeviceDescriptor& device) const override;

  private:
    boost::property_tree::ptree header_;
    boost::property_tree::ptree dependencies_;
    boost::property_tree::ptree body_;
};

}  // namespace Common
