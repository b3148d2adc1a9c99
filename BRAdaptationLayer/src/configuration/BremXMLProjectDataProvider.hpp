#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/Bytes.hpp"
#include "project/DeviceDescriptor.hpp"
#include "project/IProjectDataProvider.hpp"
#include "project/ProjectHeader.hpp"

namespace BRAL {

// A project of the application's release 1.3: one XML document whose root "configuration" holds
// sections ("frames", "channels", "settings", "impedance_sweeps" and whatever else the
// application kept). Presented as a project so that an ordinary project recall imports it: the
// adaptation layer gets its configuration and frames in its current stored-data format, the
// device extension the "brem" feature set, and every frame becomes a device whose UUID is derived
// from the frame's identifier, with its settings in the legacy device block format.
//
// The constructor does the whole conversion; the operations only read its result (the device
// blocks are assembled on request). A provider serves one recall on one thread; only the counter
// of virtual frame identifiers is shared by all imports of the process.
//
// Errors, all of them stopping the import. Construction: XML that does not parse, or whose
// elements nest deeper than MaxNestingDepth, throws ProjectStoreRecallException (malformed
// package) "Unable to parse xml file during import."; one with more than MaxNodes elements and
// attributes "Imported file has more than 250000 elements and attributes."; a document without
// "configuration" root throws the property tree's ptree_bad_path; a frame of type "dspnode" throws
// "DSP node frames are no longer supported. Use an older Brem (1.3.x) to open file"; a frame whose
// "frame_type", "device_id" or "channels" is missing or no text throws the JSON library's type
// error; a "device_id" other than two hexadecimal numbers joined by ':' throws "FrameID could not
// be parsed." (std::out_of_range when a number exceeds 63 bits); a channel id that no channel has
// throws "Unable to find channel with ID."; frames naming more than MaxLinkedChannelBytes of
// channel data in all throw "Imported frames refer to too much channel data."; an impedance sweep
// timestamp that is no date-time throws the date-time library's error. Elements whose JSON form
// cannot be written or read (text beside child elements, text that is no UTF-8) throw the
// property tree's or the JSON library's error. componentSettings: a name other than the two of
// componentNames throws "Unrecognized component name.". devices: a frame without "model" or with
// a model the device model table does not know throws "Unknown device model in imported
// frame."; a "model" text that is no number throws std::invalid_argument("invalid stoul
// argument"), one beyond 32 bits std::out_of_range("stoul argument out of range").
// deviceSettings: a UUID that is no frame's throws "Frame key not found in BRAL"; a
// "last_calibrated" text that is no date-time throws the date-time library's error.
class BremXMLProjectDataProvider : public Common::IProjectDataProvider {
  public:
    // Far deeper than any project of release 1.3; deeper documents are refused before they are
    // parsed, which also bounds every recursion over the converted frames.
    static constexpr std::size_t MaxNestingDepth = 64;
    // The most elements and attributes (and comments) a document may have; larger ones are
    // refused before they are parsed, as reading costs a few hundred bytes for each. A project
    // of release 1.3 has some 100 for each amplifier with its channels and 6 for each impedance
    // sweep, so 1000 amplifiers with 20 000 sweeps stay within.
    static constexpr std::size_t MaxNodes = 250'000;
    // Linking copies a channel into every frame that names it, so a small document could name a
    // large channel often enough to exhaust the memory. Real projects hold a few hundred frames
    // of a few kilobytes each.
    static constexpr std::size_t MaxLinkedChannelBytes = 64 * 1024 * 1024;

    explicit BremXMLProjectDataProvider(const std::string& document);

    Common::ProjectHeader header() const override;
    std::vector<std::string> componentNames() const override;
    Common::Bytes componentSettings(const std::string& name) const override;
    std::vector<Common::DeviceDescriptor> devices() const override;
    Common::Bytes deviceSettings(const Common::DeviceDescriptor& device) const override;

  private:
    void addFrame(nlohmann::json frame);
    void linkChannels(const std::vector<std::pair<nlohmann::json, std::size_t>>& channels);
    void convertSweepTimestamps();

    // One child "configuration" holding every legacy section but "frames" and "channels".
    boost::property_tree::ptree configuration_;
    // The frames by device UUID text, each with "unique_id" and its linked channels; null while
    // the document has no frames.
    nlohmann::json frames_;
};

}  // namespace BRAL
