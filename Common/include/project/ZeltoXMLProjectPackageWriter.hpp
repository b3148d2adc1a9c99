#pragma once

#include <boost/property_tree/ptree.hpp>
#include <string>

#include "data/Bytes.hpp"
#include "project/DeviceDescriptor.hpp"
#include "project/ProjectHeader.hpp"

namespace Common {

// Writes a project package, the document that ZeltoXMLProjectDataProvider reads: the header, then
// the components and devices in the order they are added. Entries are appended, never merged, so
// repeated names stay separate.
class ZeltoXMLProjectPackageWriter {
  public:
    explicit ZeltoXMLProjectPackageWriter(const ProjectHeader& header);

    void addComponent(const std::string& name, const Bytes& settings);
    void addDevice(const DeviceDescriptor& device, const Bytes& settings);

    // The package: the XML declaration, one line break, then the elements without indentation or
    // further line breaks, UTF-8 without a byte-order mark. Throws
    // boost::property_tree::xml_parser_error when the XML writer fails.
    Bytes write() const;

  private:
    ProjectHeader header_;
    boost::property_tree::ptree components_;
    boost::property_tree::ptree devices_;
};

}  // namespace Common
