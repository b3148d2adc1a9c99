/*
 * Feeds the provider packages built by the real writer or pasted together as text, and checks what
 * it returns or throws. Errors appear at two moments: malformed XML, excess depth or node count,
 * and a missing root or Header fail in the constructor, while header fields, entry attributes and
 * Base64 settings are examined when an accessor asks for them. Two families of errors are kept
 * apart: ProjectStoreRecallException with a code and message, and exceptions that pass through
 * unchanged, such as ptree_bad_path, Base64Exception and std::invalid_argument.
 */
#include <gtest/gtest.h>

#include <boost/property_tree/exceptions.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "data/Bytes.hpp"
#include "device/ZeltoIDGenerator.hpp"
#include "project/DeviceDescriptor.hpp"
#include "project/PackageBase64.hpp"
#include "project/ProjectHeader.hpp"
#include "project/ProjectStoreRecallException.hpp"
#include "project/ZeltoXMLProjectDataProvider.hpp"
#include "project/ZeltoXMLProjectPackageWriter.hpp"

namespace {

using boost::property_tree::ptree_bad_path;
using Common::Base64Exception;
using Common::Bytes;
using Common::bytesFromText;
using Common::DeviceDescriptor;
using Common::ProjectHeader;
using Common::ProjectStoreRecallException;
using Common::uuidFromText;
using Common::ZeltoXMLProjectDataProvider;
using Common::ZeltoXMLProjectPackageWriter;
using Names = std::vector<std::string>;

// Written in lower case because one test compares it with the UUID text in the provider's error
// message.
const std::string kUuid = "c7fa7013-9189-5720-ac74-5c46367e27c4";
const std::string kOtherUuid = "8703815a-75ad-5121-b406-cea4a0af4b10";
// The elements stand in a different order from the fields of ProjectHeader, where owner and
// timestamp come before version. Tests that compare whole headers therefore list the values in
// another order than here.
const std::string kHeader =
    "<Header><Name>Show</Name><Description>Main hall</Description><Version>1.2.0</Version>"
    "<Owner>FOH</Owner><Timestamp>2024-05-06T07:08:09+0000</Timestamp></Header>";

// A package as a client could send it: the header above and the given Dependencies and Body
// contents (each element left out when its argument is null).
Bytes package(const char* dependencies, const char* body, const std::string& root = "Package") {
    // Null and "" differ: null leaves the element out, "" writes it empty. The arguments are
    // pasted in unescaped, so they must be markup already, and the caller supplies the Components
    // or Devices element itself.
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + root + ">" + kHeader;
    if (dependencies) text += std::string("<Dependencies>") + dependencies + "</Dependencies>";
    if (body) text += std::string("<Body><System>") + body + "</System></Body>";
    return bytesFromText(text + "</" + root + ">");
}

// Neither argument is escaped, so a name with & or < would break the document; such names are
// tested through the writer.
std::string component(const std::string& name, const std::string& base64) {
    return "<Component name=\"" + name + "\"><Settings encoding=\"base64\">" + base64 +
           "</Settings></Component>";
}
std::string device(const std::string& type, const std::string& uuid, const std::string& base64) {
    return "<Device deviceTypeID=\"" + type + "\" deviceUUID=\"" + uuid +
           "\"><Settings encoding=\"base64\">" + base64 + "</Settings></Device>";
}

DeviceDescriptor descriptor(const std::string& type, const std::string& uuid) {
    // uuidFromText throws on malformed text, so tests of bad UUIDs put them into the XML and not
    // into a descriptor.
    return DeviceDescriptor{type, uuidFromText(uuid)};
}

// Runs the operation and requires both the error code and the exact message. An exception of
// another type is not caught and fails the test, so a ptree_bad_path cannot pass for a malformed
// package.
void expectMalformedPackage(const std::function<void()>& operation, const std::string& message) {
    try {
        operation();
        ADD_FAILURE() << "no exception, expected '" << message << "'";
    } catch (const ProjectStoreRecallException& error) {
        EXPECT_EQ(error.code, ProjectStoreRecallException::kMalformedPackage);
        EXPECT_EQ(error.message, message);
    }
}

TEST(ZeltoXMLProjectDataProvider, ReadsBackWhatTheWriterWrote) {
    // Each field holds something XML handling could alter: markup characters, spaces alone,
    // surrounding whitespace, a zero byte and UTF-8. The explicit length 3 keeps the zero byte, at
    // which a plain literal would be cut off.
    const ProjectHeader header{"Show <1> & \"2\"", "  ", "\n owner\t", std::string("a\0b", 3),
                               "Ger\xC3\xA4t 1.0"};
    Bytes everyByte;
    for (int i = 0; i < 256; ++i) everyByte.push_back(static_cast<std::uint8_t>(i));
    // The dots matter because property tree paths use '.' as separator: a name looked up as a path
    // would be split into several steps. The empty settings must come back as empty bytes, not as
    // an error.
    const std::vector<std::pair<std::string, Bytes>> components = {
        {"DeviceLayerImpl", bytesFromText("{\"log_level\":\"debug\"}")},
        {"vosk", everyByte},
        {"BRAdaptationLayer", Bytes{}},
        {"name.with.dots & <marks>", Bytes{0x00}},
    };
    const std::vector<std::pair<DeviceDescriptor, Bytes>> devices = {
        {descriptor("AMP-4", kUuid), everyByte},
        {descriptor("", kOtherUuid), Bytes{}},
    };
    ZeltoXMLProjectPackageWriter writer(header);
    // The order of these calls is the order in which componentNames() and devices() must list the
    // entries below.
    for (const auto& [name, settings] : components) writer.addComponent(name, settings);
    for (const auto& [device, settings] : devices) writer.addDevice(device, settings);

    const ZeltoXMLProjectDataProvider provider(writer.write());

    EXPECT_EQ(provider.header(), header);
    Names names;
    for (const auto& [name, settings] : components) {
        names.push_back(name);
        EXPECT_EQ(provider.componentSettings(name), settings) << name;
    }
    EXPECT_EQ(provider.componentNames(), names);
    std::vector<DeviceDescriptor> descriptors;
    for (const auto& [device, settings] : devices) {
        descriptors.push_back(device);
        EXPECT_EQ(provider.deviceSettings(device), settings) << device.deviceTypeID;
    }
    EXPECT_EQ(provider.devices(), descriptors);
}

TEST(ZeltoXMLProjectDataProvider, ReadsAFreshProjectAsHeaderOnly) {
    const ProjectHeader header{"Untitled", "No description", "Unset", "2024-05-06T07:08:09+0000",
                               "0.0.0"};
    const ZeltoXMLProjectDataProvider provider(ZeltoXMLProjectPackageWriter(header).write());

    EXPECT_EQ(provider.header(), header);
    EXPECT_EQ(provider.componentNames(), Names{});
    EXPECT_TRUE(provider.devices().empty());
    // Listing the components of a package without any gives an empty list, but asking for one by
    // name is an error.
    expectMalformedPackage([&] { provider.componentSettings("vosk"); },
                           "Component settings not available for 'vosk'.");
}

TEST(ZeltoXMLProjectDataProvider, ReadsTheRootOfEarlierVersions) {
    // "Zm9v" decodes to "foo" and "YmFy" to "bar", so a mix-up of component and device settings
    // would show.
    const std::string dependencies = "<Components>" + component("vosk", "Zm9v") + "</Components>";
    const std::string body = "<Devices>" + device("AMP", kUuid, "YmFy") + "</Devices>";
    for (const std::string root : {"Package", "ZeltoPackage"}) {
        const ZeltoXMLProjectDataProvider provider(
            package(dependencies.c_str(), body.c_str(), root));
        EXPECT_EQ(provider.header(),
                  (ProjectHeader{"Show", "Main hall", "FOH", "2024-05-06T07:08:09+0000", "1.2.0"}))
            << root;
        EXPECT_EQ(provider.componentNames(), Names{"vosk"}) << root;
        EXPECT_EQ(provider.componentSettings("vosk"), bytesFromText("foo")) << root;
        EXPECT_EQ(provider.deviceSettings(descriptor("AMP", kUuid)), bytesFromText("bar")) << root;
    }
}

TEST(ZeltoXMLProjectDataProvider, PrefersPackageOverTheEarlierRoot) {
    // The earlier root stands first in the text, so taking whichever root comes first would give
    // "old".
    const Bytes text = bytesFromText(
        "<ZeltoPackage><Header><Name>old</Name></Header></ZeltoPackage>"
        "<Package>" +
        kHeader + "</Package>");
    EXPECT_EQ(ZeltoXMLProjectDataProvider(text).header().name, "Show");
}

TEST(ZeltoXMLProjectDataProvider, MissingStructureGivesTheMissingPathError) {
    // These texts pass the XML parser, even the empty one, so the failure is a path that is not
    // there and not a malformed package.
    const char* const missingAtConstruction[] = {
        "",
        "<Other>" /* no root */ "</Other>",
        "<Package><Body/></Package>",                  // no Header
        "<!-- a comment only --><Project></Project>",  //
    };
    for (const char* text : missingAtConstruction) {
        EXPECT_THROW(ZeltoXMLProjectDataProvider(bytesFromText(text)), ptree_bad_path) << text;
    }

    // The provider is built outside the expectation: a header field is missed when header() is
    // called, not at construction.
    for (const std::string field : {"Name", "Description", "Version", "Owner", "Timestamp"}) {
        std::string text = "<Package>" + kHeader + "</Package>";
        const std::string element = "<" + field + ">";
        const std::size_t start = text.find(element);
        // Cuts from the opening tag through the closing one, whose length is the field name plus 3
        // for "</" and ">". For Name that is 6 + 4 + 7 = 17 characters, "<Name>Show</Name>", and
        // the other fields stay as they are.
        text.erase(start, text.find("</" + field + ">") + field.size() + 3 - start);
        const ZeltoXMLProjectDataProvider provider(bytesFromText(text));
        EXPECT_THROW(provider.header(), ptree_bad_path) << text;
    }
}

TEST(ZeltoXMLProjectDataProvider, MalformedXmlIsAMalformedPackage) {
    const std::pair<std::string, std::string> cases[] = {
        {"not xml", "<unspecified file>(1): expected <"},
        {"<Package>\n<Header>", "<unspecified file>(2): unexpected end of data"},
        {"<Package a=1/>", "<unspecified file>(1): expected ' or \""},
        {std::string("<Package>\0</Package>", 20), "<unspecified file>(1): unexpected end of data"},
        {"<Package>&#xFFFFFFFF;</Package>",
         "<unspecified file>(1): invalid numeric character entity"},
    };
    for (const auto& [text, message] : cases) {
        expectMalformedPackage([&] { ZeltoXMLProjectDataProvider{bytesFromText(text)}; }, message);
    }
}

TEST(ZeltoXMLProjectDataProvider, RefusesDeeplyNestedDocumentsInsteadOfOverflowingTheStack) {
    std::string deep;
    // The elements are left open on purpose. The expected message shows that the depth is checked
    // before the recursive parser runs, since a parse would exhaust the stack or complain of the
    // unclosed elements.
    for (int i = 0; i < 1000000; ++i) deep += "<a>";
    expectMalformedPackage([&] { ZeltoXMLProjectDataProvider{package(nullptr, deep.c_str())}; },
                           "Package elements are nested too deeply");

    // Depth to spare around the package's own structure (Package/Body/System/Devices/Device/
    // Settings is six deep) is still read.
    std::string nested;
    // Each pass wraps the previous text once more. Placed inside Devices, the fourth level, the 50
    // elements reach level 54, and the device beside them must still be found.
    for (int i = 0; i < 50; ++i) nested = "<x>" + nested + "</x>";
    const std::string body = device("AMP", kUuid, "Zm9v") + nested;
    EXPECT_EQ(
        ZeltoXMLProjectDataProvider(package(nullptr, ("<Devices>" + body + "</Devices>").c_str()))
            .deviceSettings(descriptor("AMP", kUuid)),
        bytesFromText("foo"));
}

TEST(ZeltoXMLProjectDataProvider, RefusesPackagesOfMoreNodesThanItReads) {
    // The declaration, Package, Header and its five fields, Body, System and Devices, and the
    // device with its Settings and their three attributes: 16 nodes around the filler.
    const auto withFiller = [](std::size_t count) {
        // Each "<x/>" adds exactly one node, having neither attributes nor children, so the count
        // can be set to the node.
        std::string filler;
        for (std::size_t i = 0; i < count; ++i) filler += "<x/>";
        return package(
            nullptr, ("<Devices>" + device("AMP", kUuid, "Zm9v") + filler + "</Devices>").c_str());
    };
    // The bound itself is still allowed: with 50000 nodes, 49984 fillers and the 16 others are
    // read, and one more filler is refused.
    const std::size_t fits = ZeltoXMLProjectDataProvider::MaxNodes - 16;
    EXPECT_EQ(
        ZeltoXMLProjectDataProvider(withFiller(fits)).deviceSettings(descriptor("AMP", kUuid)),
        bytesFromText("foo"));
    expectMalformedPackage([&] { ZeltoXMLProjectDataProvider{withFiller(fits + 1)}; },
                           "Package has more than 50000 elements and attributes");
}

TEST(ZeltoXMLProjectDataProvider, SettingsAreDecodedAsTheyStand) {
    struct Case {
        const char* what;
        std::string settings;
    };
    // The first text is 20 characters long, a multiple of 4, so it is the whitespace that is
    // refused and not the length. The XML reader must hand the whitespace on untrimmed for this to
    // happen.
    const Case undecodable[] = {
        {"whitespace of a pretty-printed file", "\n        Zm9v\n      "},
        {"a trailing line break", "Zm9vYmFy\n"},
        {"length not a multiple of 4", "Zm9vY"},
        {"padding inside", "Zg==Zg=="},
    };
    for (const auto& c : undecodable) {
        const std::string dependencies =
            "<Components>" + component("vosk", c.settings) + "</Components>";
        const std::string body = "<Devices>" + device("AMP", kUuid, c.settings) + "</Devices>";
        const ZeltoXMLProjectDataProvider provider(package(dependencies.c_str(), body.c_str()));
        // Bad settings do not spoil the rest of the package: construction and listing succeed, and
        // the exception comes from the lookup that decodes them.
        EXPECT_EQ(provider.componentNames(), Names{"vosk"}) << c.what;
        EXPECT_THROW(provider.componentSettings("vosk"), Base64Exception) << c.what;
        EXPECT_THROW(provider.deviceSettings(descriptor("AMP", kUuid)), Base64Exception) << c.what;
    }
}

TEST(ZeltoXMLProjectDataProvider, ReadsEmptySettingsAsEmptyBytes) {
    // The self-closing element and the empty pair of tags must give the same result.
    const ZeltoXMLProjectDataProvider provider(
        package("<Components><Component name=\"a\"><Settings encoding=\"base64\"/></Component>"
                "<Component name=\"b\"><Settings encoding=\"base64\"></Settings></Component>"
                "</Components>",
                nullptr));
    EXPECT_EQ(provider.componentSettings("a"), Bytes{});
    EXPECT_EQ(provider.componentSettings("b"), Bytes{});
}

TEST(ZeltoXMLProjectDataProvider, BinaryElementsNeedTheBase64Encoding) {
    // The attribute value is compared exactly, so other letter case or a trailing space is
    // refused. An empty value counts as present but unknown, unlike the missing attribute below,
    // which gives ptree_bad_path.
    for (const std::string encoding : {"", "Base64", "BASE64", "base64 ", "hex"}) {
        const std::string dependencies =
            "<Components><Component name=\"vosk\"><Settings encoding=\"" + encoding +
            "\">Zm9v</Settings></Component></Components>";
        const ZeltoXMLProjectDataProvider provider(package(dependencies.c_str(), nullptr));
        expectMalformedPackage([&] { provider.componentSettings("vosk"); },
                               "Unknown binary encoding");
    }

    const ZeltoXMLProjectDataProvider provider(
        package("<Components><Component name=\"none\"><Settings>Zm9v</Settings></Component>"
                "<Component name=\"missing\"/></Components>",
                nullptr));
    // One entry lacks the encoding attribute, the other the whole Settings element. Both are found
    // by name first, so the error is a missing path and not "Component settings not available".
    EXPECT_THROW(provider.componentSettings("none"), ptree_bad_path);
    EXPECT_THROW(provider.componentSettings("missing"), ptree_bad_path);
}

TEST(ZeltoXMLProjectDataProvider, DuplicateComponentNamesAreListedAndTheFirstOneIsRead) {
    // The two entries decode to "first" and "second", which tells them apart. The list keeps
    // duplicates and document order, while the lookup stops at the first match.
    const std::string dependencies = "<Components>" + component("vosk", "Zmlyc3Q=") +
                                     component("DeviceLayerImpl", "") +
                                     component("vosk", "c2Vjb25k") + "</Components>";
    const ZeltoXMLProjectDataProvider provider(package(dependencies.c_str(), nullptr));

    EXPECT_EQ(provider.componentNames(), (Names{"vosk", "DeviceLayerImpl", "vosk"}));
    EXPECT_EQ(provider.componentSettings("vosk"), bytesFromText("first"));
}

TEST(ZeltoXMLProjectDataProvider, ComponentNamesAreMatchedExactly) {
    const std::string dependencies = "<Components>" + component("vosk", "Zm9v") + "</Components>";
    const ZeltoXMLProjectDataProvider provider(package(dependencies.c_str(), nullptr));

    // Near misses: other case, an extra space, a prefix and nothing at all. The name appears in
    // the message as it was asked for.
    for (const std::string name : {"Vosk", "vosk ", "vos", ""}) {
        expectMalformedPackage([&] { provider.componentSettings(name); },
                               "Component settings not available for '" + name + "'.");
    }
}

// The lookups take the entries the lists name: comments and elements of other names before or
// after an entry are passed over. An entry without its key attribute is no valid entry.
TEST(ZeltoXMLProjectDataProvider, LookupsPassOverCommentsAndOtherElements) {
    const std::string vosk = component("vosk", "Zm9v");
    const std::string amp = device("AMP", kUuid, "YmFy");
    // The stray element carries a matching name, a matching UUID and readable settings, so its tag
    // alone sets it apart. Its "eA==" decodes to "x", which would show up in place of "foo" or
    // "bar" if it were taken.
    const std::string others = "<!-- kept as a node --><Other name=\"vosk\" deviceUUID=\"" + kUuid +
                               "\"><Settings encoding=\"base64\">eA==</Settings></Other>";
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before the entries" : "after the entries");
        const std::string dependencies =
            "<Components>" + (before ? others + vosk : vosk + others) + "</Components>";
        const std::string body =
            "<Devices>" + (before ? others + amp : amp + others) + "</Devices>";
        const ZeltoXMLProjectDataProvider provider(package(dependencies.c_str(), body.c_str()));
        EXPECT_EQ(provider.componentNames(), Names{"vosk"});
        EXPECT_EQ(provider.devices(), std::vector<DeviceDescriptor>{descriptor("AMP", kUuid)});
        EXPECT_EQ(provider.componentSettings("vosk"), bytesFromText("foo"));
        EXPECT_EQ(provider.deviceSettings(descriptor("AMP", kUuid)), bytesFromText("bar"));
    }
    // The entry without a name comes before the one wanted, so the search meets it first and
    // throws although "vosk" is there.
    const std::string nameless = "<Components><Component/>" + vosk + "</Components>";
    const ZeltoXMLProjectDataProvider provider(package(nameless.c_str(), nullptr));
    EXPECT_THROW(provider.componentSettings("vosk"), ptree_bad_path);
}

// A UUID text is read in either case: the device listed with it is found by its UUID.
TEST(ZeltoXMLProjectDataProvider, UpperCaseDeviceUuidIsListedAndItsSettingsAreFound) {
    std::string upper = kUuid;
    // The cast to unsigned char is needed because toupper is undefined for negative values. Digits
    // and dashes stay as they are.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string body = "<Devices>" + device("AMP", upper, "YmFy") + "</Devices>";
    const ZeltoXMLProjectDataProvider provider(package(nullptr, body.c_str()));

    const auto devices = provider.devices();
    // The expected descriptor is built from the lower-case text, so the comparison is between UUID
    // values and not spellings. The assertion also ends the test before front() could be called on
    // an empty list.
    ASSERT_EQ(devices, std::vector<DeviceDescriptor>{descriptor("AMP", kUuid)});
    EXPECT_EQ(provider.deviceSettings(devices.front()), bytesFromText("bar"));
}

TEST(ZeltoXMLProjectDataProvider, DevicesAreListedInOrderAndLookedUpByUuidAlone) {
    // The first and last device share type and UUID but decode to "first" and "second", so the
    // lookup result tells which one was read.
    const std::string body = "<Devices>" + device("AMP", kUuid, "Zmlyc3Q=") +
                             device("SUB", kOtherUuid, "") + device("AMP", kUuid, "c2Vjb25k") +
                             "</Devices>";
    const ZeltoXMLProjectDataProvider provider(package(nullptr, body.c_str()));

    EXPECT_EQ(provider.devices(), (std::vector<DeviceDescriptor>{descriptor("AMP", kUuid),
                                                                 descriptor("SUB", kOtherUuid),
                                                                 descriptor("AMP", kUuid)}));
    // The type in the descriptor matches no device, yet the settings are found, since the lookup
    // compares only the UUID.
    EXPECT_EQ(provider.deviceSettings(descriptor("other type", kUuid)), bytesFromText("first"));
    EXPECT_EQ(provider.deviceSettings(descriptor("SUB", kOtherUuid)), Bytes{});
    const std::string absent = "00000000-0000-0000-0000-000000000001";
    expectMalformedPackage([&] { provider.deviceSettings(descriptor("AMP", absent)); },
                           "Device settings not available for [" + absent + "].");
}

TEST(ZeltoXMLProjectDataProvider, OptionalSectionsMayBeMissing) {
    // Null gives a package without Body, "" one with an empty System; neither has Dependencies.
    // The cast gives both list items the same type, without which the loop could not deduce one.
    for (const char* body : {static_cast<const char*>(nullptr), ""}) {
        const ZeltoXMLProjectDataProvider provider(package(nullptr, body));
        EXPECT_EQ(provider.componentNames(), Names{});
        EXPECT_TRUE(provider.devices().empty());
        expectMalformedPackage([&] { provider.componentSettings("vosk"); },
                               "Component settings not available for 'vosk'.");
        expectMalformedPackage([&] { provider.deviceSettings(descriptor("AMP", kUuid)); },
                               "Device settings not available for [" + kUuid + "].");
    }
}

TEST(ZeltoXMLProjectDataProvider, DeviceAndComponentAttributesAreRequired) {
    struct Case {
        const char* what;
        const char* devices;
    };
    // Each device lacks one of the two attributes. Construction succeeds, and the error comes when
    // devices() reads the entry.
    const Case cases[] = {
        {"no deviceTypeID",
         "<Devices><Device deviceUUID=\"c7fa7013-9189-5720-ac74-5c46367e27c4\"/>"
         "</Devices>"},
        {"no deviceUUID", "<Devices><Device deviceTypeID=\"AMP\"/></Devices>"},
    };
    for (const auto& c : cases) {
        const ZeltoXMLProjectDataProvider provider(package(nullptr, c.devices));
        EXPECT_THROW(provider.devices(), ptree_bad_path) << c.what;
    }

    const ZeltoXMLProjectDataProvider nameless(
        package("<Components><Component><Settings encoding=\"base64\"/></Component></Components>",
                nullptr));
    EXPECT_THROW(nameless.componentNames(), ptree_bad_path);
}

TEST(ZeltoXMLProjectDataProvider, UnparsableDeviceUuidIsAnInvalidArgument) {
    // The last text is one digit short of a UUID, with 35 characters. As with missing attributes,
    // the provider is built without complaint and the text is parsed in devices().
    for (const char* uuid : {"", "not-a-uuid", "c7fa7013-9189-5720-ac74-5c46367e27c"}) {
        const std::string body = "<Devices>" + device("AMP", uuid, "") + "</Devices>";
        const ZeltoXMLProjectDataProvider provider(package(nullptr, body.c_str()));
        try {
            provider.devices();
            ADD_FAILURE() << "accepted '" << uuid << "'";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Invalid UUID");
        }
    }
}

}  // namespace
