/*
 * Builds a project package as property trees and turns them into XML bytes. addComponent() and
 * addDevice() collect entries in call order, and write() wraps them with the header into one
 * document. Writing changes nothing collected, so more entries may be added and write() called
 * again.
 */
#include "project/ZeltoXMLProjectPackageWriter.hpp"

#include <boost/property_tree/xml_parser.hpp>
#include <sstream>
#include <string_view>

#include "device/ZeltoIDGenerator.hpp"
#include "project/PackageBase64.hpp"
#include "project/ProjectPackageFormat.hpp"

namespace Common {

namespace {

namespace pt = boost::property_tree;
namespace names = ProjectPackage;

// The result is a path that the tree splits at each '.', so an attribute name must not contain
// one.
std::string attributePath(const char* attribute) {
    return std::string(names::Attributes) + "." + attribute;
}

// The encoding attribute is required: decodeBinaryElement() on the reading side refuses an element
// with any other value.
pt::ptree binaryElement(const Bytes& bytes) {
    pt::ptree element(encodeBase64(bytes));
    element.add(attributePath(names::Encoding), std::string(names::Base64Encoding));
    return element;
}

// The XML writer copies a NUL character into the document as it is, which ends the document for
// the reader and loses everything after it. As a character reference it reads back as NUL.
std::string withNulAsReference(std::string text) {
    constexpr std::string_view reference = "&#0;";
    // The search resumes behind the inserted reference; "a", NUL, "b" becomes "a&#0;b", and the
    // next search starts at "b".
    for (std::size_t at = text.find('\0'); at != std::string::npos;
         at = text.find('\0', at + reference.size())) {
        text.replace(at, 1, reference);
    }
    return text;
}

}  // namespace

ZeltoXMLProjectPackageWriter::ZeltoXMLProjectPackageWriter(const ProjectHeader& header)
    : header_(header) {}

void ZeltoXMLProjectPackageWriter::addComponent(const std::string& name, const Bytes& settings) {
    pt::ptree component;
    component.add(attributePath(names::ComponentName), name);
    component.add_child(names::Settings, binaryElement(settings));
    // add_child() appends even when the key exists, so components become siblings; put_child()
    // would replace the previous one.
    components_.add_child(names::Component, component);
}

void ZeltoXMLProjectPackageWriter::addDevice(const DeviceDescriptor& device,
                                             const Bytes& settings) {
    pt::ptree element;
    element.add(attributePath(names::DeviceTypeID), device.deviceTypeID);
    element.add(attributePath(names::DeviceUUID), uuidToText(device.deviceUUID));
    element.add_child(names::Settings, binaryElement(settings));
    devices_.add_child(names::Device, element);
}

Bytes ZeltoXMLProjectPackageWriter::write() const {
    pt::ptree header;
    header.add(names::Name, header_.name);
    header.add(names::Description, header_.description);
    header.add(names::Version, header_.version);
    header.add(names::Owner, header_.owner);
    header.add(names::Timestamp, header_.timestamp);

    // Written even with no components, as is the device list below.
    pt::ptree dependencies;
    dependencies.add_child(names::Components, components_);

    pt::ptree system;
    system.add_child(names::Devices, devices_);
    pt::ptree body;
    body.add_child(names::System, system);

    pt::ptree package;
    package.add_child(names::Header, header);
    package.add_child(names::Dependencies, dependencies);
    package.add_child(names::Body, body);
    package.add(attributePath("xmlns"), std::string(names::Namespace));
    package.add(attributePath("xmlns:xsi"), std::string(names::SchemaInstanceNamespace));
    package.add(attributePath("xsi:schemaLocation"), std::string(names::SchemaLocation));

    pt::ptree document;
    document.add_child(names::Root, package);

    std::ostringstream out;
    // An indent count of 0 adds no whitespace between elements.
    pt::write_xml(out, document, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
    // The NULs are replaced in the finished text, because the writer would escape the '&' of a
    // reference placed in a value.
    return bytesFromText(withNulAsReference(out.str()));
}

}  // namespace Common
