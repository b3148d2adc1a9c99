/*
 * Builds project packages in memory and compares the bytes from write() with the expected XML. A
 * writer takes its header on construction and its components and devices through the add calls;
 * write() then turns what was gathered into one document. The first two tests compare the whole
 * text, so they also fix the element order and the absence of whitespace between elements, while
 * the escaping test searches for fragments.
 */
#include <gtest/gtest.h>

#include <string>

#include "data/Bytes.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/DeviceDescriptor.hpp"
#include "project/ProjectHeader.hpp"
#include "project/ZeltoXMLProjectPackageWriter.hpp"

namespace {

using Common::Bytes;
using Common::bytesFromText;
using Common::DeviceDescriptor;
using Common::ProjectHeader;
using Common::textFromBytes;
using Common::uuidFromText;
using Common::ZeltoXMLProjectPackageWriter;

// The newline that ends the declaration is part of the comparison; the expected document after it
// is one unbroken line.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kPackageStart =
    "<Package xmlns=\"http://schemas.zelto.com/backend/project-package\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://schemas.zelto.com/backend/project-package/PackageV1.0.xsd\">";

// The values are positional: name, description, owner, timestamp, version. All are strings, so two
// swapped values would still compile and show up only as a mismatch in the XML.
const ProjectHeader kFreshHeader{"Untitled", "No description", "Unset", "2024-05-06T07:08:09+0000",
                                 "0.0.0"};
// Written in the order Name, Description, Version, Owner, Timestamp.
const std::string kFreshHeaderXml =
    "<Header><Name>Untitled</Name><Description>No description</Description>"
    "<Version>0.0.0</Version><Owner>Unset</Owner>"
    "<Timestamp>2024-05-06T07:08:09+0000</Timestamp></Header>";

TEST(ZeltoXMLProjectPackageWriter, WritesAFreshProjectWithEmptyComponentsAndDevices) {
    const Bytes package = ZeltoXMLProjectPackageWriter(kFreshHeader).write();

    EXPECT_EQ(textFromBytes(package), kDeclaration + kPackageStart + kFreshHeaderXml +
                                          "<Dependencies><Components/></Dependencies>"
                                          "<Body><System><Devices/></System></Body></Package>");
}

TEST(ZeltoXMLProjectPackageWriter, AppendsComponentsAndDevicesInOrderWithBase64Settings) {
    ZeltoXMLProjectPackageWriter writer(kFreshHeader);
    writer.addComponent("DeviceLayerImpl", bytesFromText("{\"log_level\":\"debug\"}"));
    writer.addComponent("vosk", Bytes{});
    // Two bytes encode to three Base64 characters and one pad, so 0xFF 0x00 is expected as "/wA=".
    // The empty settings before it give a self-closing Settings element that keeps its encoding
    // attribute.
    writer.addComponent("vosk", Bytes{0xFF, 0x00});  // repeated names stay separate entries
    // The identifier is given in upper case and expected in lower case.
    writer.addDevice(
        DeviceDescriptor{"AMP-4", uuidFromText("C7FA7013-9189-5720-AC74-5C46367E27C4")},
        bytesFromText("foobar"));
    writer.addDevice(DeviceDescriptor{"", uuidFromText("00000000-0000-0000-0000-000000000000")},
                     Bytes{});

    EXPECT_EQ(
        textFromBytes(writer.write()),
        kDeclaration + kPackageStart + kFreshHeaderXml +
            "<Dependencies><Components>"
            "<Component name=\"DeviceLayerImpl\"><Settings encoding=\"base64\">"
            "eyJsb2dfbGV2ZWwiOiJkZWJ1ZyJ9</Settings></Component>"
            "<Component name=\"vosk\"><Settings encoding=\"base64\"/></Component>"
            "<Component name=\"vosk\"><Settings encoding=\"base64\">/wA=</Settings>"
            "</Component>"
            "</Components></Dependencies>"
            "<Body><System><Devices>"
            "<Device deviceTypeID=\"AMP-4\" deviceUUID=\"c7fa7013-9189-5720-ac74-5c46367e27c4\">"
            "<Settings encoding=\"base64\">Zm9vYmFy</Settings></Device>"
            "<Device deviceTypeID=\"\" deviceUUID=\"00000000-0000-0000-0000-000000000000\">"
            "<Settings encoding=\"base64\"/></Device>"
            "</Devices></System></Body></Package>");
}

TEST(ZeltoXMLProjectPackageWriter, EscapesTextsAndAttributeValues) {
    // The explicit length 8 keeps the NUL inside the timestamp; built from the literal alone, the
    // string would end at "nul". The owner is two spaces, of which the first is expected as a
    // character reference and the second as it is.
    ZeltoXMLProjectPackageWriter writer(
        ProjectHeader{"<A & B>", "\"quoted\" 'single'", "  ", std::string("nul\0here", 8), "]]>"});
    writer.addComponent("a\"<b>&c", Bytes{});

    const std::string text = textFromBytes(writer.write());

    EXPECT_NE(text.find("<Header><Name>&lt;A &amp; B&gt;</Name>"
                        "<Description>&quot;quoted&quot; &apos;single&apos;</Description>"
                        "<Version>]]&gt;</Version><Owner>&#32; </Owner>"
                        "<Timestamp>nul&#0;here</Timestamp></Header>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<Component name=\"a&quot;&lt;b&gt;&amp;c\">"), std::string::npos) << text;
    // A raw NUL would end the document for the reader.
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

}  // namespace
