/*
 * Holds the XML vocabulary of project packages: namespaces, element and attribute names, and the
 * value that marks Base64 content. The constants are inline, so every source file that includes
 * the header shares one definition. Changing a value changes the file format, and packages that
 * use the old name no longer match it.
 */
#pragma once

namespace Common::ProjectPackage {

// The namespace of project packages; the schema lies below it, at SchemaLocation.
inline constexpr char Namespace[] = "http://schemas.zelto.com/backend/project-package";
// Repeats the text of Namespace as its beginning, so the two have to be changed together.
inline constexpr char SchemaLocation[] =
    "http://schemas.zelto.com/backend/project-package/PackageV1.0.xsd";
// The standard identifier for schema instance attributes. XML compares namespaces character by
// character, so it must stay exactly as it is.
inline constexpr char SchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";

// Element and attribute names as the property tree holds them.
inline constexpr char Root[] = "Package";
inline constexpr char LegacyRoot[] = "ZeltoPackage";  // written by earlier versions
// The key under which Boost.PropertyTree keeps an element's attributes. It is not a valid XML
// name, so it cannot clash with a child element.
inline constexpr char Attributes[] = "<xmlattr>";
inline constexpr char Header[] = "Header";
inline constexpr char Name[] = "Name";
inline constexpr char Description[] = "Description";
inline constexpr char Version[] = "Version";
inline constexpr char Owner[] = "Owner";
inline constexpr char Timestamp[] = "Timestamp";
inline constexpr char Dependencies[] = "Dependencies";
inline constexpr char Components[] = "Components";
inline constexpr char Component[] = "Component";
// Differs from Name in case alone. XML names are case-sensitive, so the two are not
// interchangeable.
inline constexpr char ComponentName[] = "name";
inline constexpr char Body[] = "Body";
inline constexpr char System[] = "System";
inline constexpr char Devices[] = "Devices";
inline constexpr char Device[] = "Device";
inline constexpr char DeviceTypeID[] = "deviceTypeID";
inline constexpr char DeviceUUID[] = "deviceUUID";
inline constexpr char Settings[] = "Settings";
inline constexpr char Encoding[] = "encoding";
inline constexpr char Base64Encoding[] = "base64";

}  // namespace Common::ProjectPackage
