#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "configuration/IBremImpedanceSweepHistoryAccessor.hpp"
#include "data/Bytes.hpp"

namespace BRAL {

// The application's free-form configuration: one JSON document whose members are sections
// ("ui_states", "impedance_sweeps" and whatever the user interface posts), read and written by
// path. Tracks unsaved changes (writes outside "ui_states"), remembers the project's file name,
// converts the document to and from XML for project store and recall, and keeps the impedance
// sweep history of all channels. Safe to use from several threads.
//
// Paths are the request's path segments; a segment's text from its first "?" on is ignored when
// walking. Inside an array a decimal segment names the element whose "id" (text or number) has
// that value; elsewhere a segment names an object member. A segment that names nothing raises
// URLNotFoundException. An "id" text or query value that is not a decimal number raises
// std::invalid_argument (std::out_of_range when too large); a body that is not JSON raises the
// JSON library's parse error; writes that would nest deeper than MaxNestingDepth, bodies of more
// than MaxValues values and writes that would grow the document beyond MaxValues values raise
// BRALBadRequestException. A failing operation leaves the document unchanged.
class BremConfiguration : public IBremImpedanceSweepHistoryAccessor {
  public:
    using Segments = std::vector<std::string>;
    using Query = std::map<std::string, std::string>;

    // The deepest nesting of arrays and objects a written body may have, and the most segments
    // the path of a write may have. Storing reads each section recursively; these bounds keep
    // the document shallow enough for that.
    static constexpr std::size_t MaxNestingDepth = 64;
    // The deepest nesting of arrays and objects a value of the document reaches through writes:
    // a path of MaxNestingDepth segments, a body of MaxNestingDepth levels and the array a post
    // may wrap the body in. A recall reads JSON text nested up to this deep, so that it reads
    // whatever `store` writes.
    static constexpr std::size_t MaxStoredNesting = 2 * MaxNestingDepth + 1;
    // The most values (objects, arrays and scalars, at any depth) the document takes through
    // writes: a write that would grow it beyond this is refused, one that does not grow it is
    // taken. Each value costs some 100 bytes held and a few times that while the project is
    // stored, and a value can be sent in 3 bytes ("{},"), so the bound is on values, not on the
    // length of bodies. Real configurations hold a few values for each amplifier and channel
    // and 5 for each impedance sweep: 1000 amplifiers with 20 000 sweeps stay within. A recall
    // reads at most this many values from a project's XML.
    static constexpr std::size_t MaxValues = 250'000;

    // The value at the path: a text as its raw text, anything else as compact JSON ("null" for
    // the empty document).
    std::string getValue(const Segments& segments);
    // The elements at the path (an array's elements, an object's member values) that match every
    // query pair, as a compact JSON array. An element matches a pair when it is an object whose
    // member is a text equal to the value or an integer equal to the value read as a decimal; an
    // empty query takes every element.
    std::string queryValues(const Segments& segments, const Query& query);
    // With the path ending at an array: appends the body with "id" set to one more than the
    // greatest id in the array. With the last segment naming a missing member: creates it, as
    // the body when that is an array, else as an array holding the body with "id" 1. Returns the
    // stored body as compact JSON.
    std::string postValue(const Segments& segments, const std::string& body);
    // Replaces the existing value at the path (never creates one); returns it as compact JSON.
    std::string putValue(const Segments& segments, const std::string& body);
    // Removes the value at the path and returns it as compact JSON. Without segments:
    // UnsupportedOperationException when the document is an array, else URLNotFoundException.
    std::string deleteValue(const Segments& segments);

    // Whether the document changed since the last store or recall. Writes to any section but
    // "ui_states" set it before they run, so a failed write still counts.
    bool isDirty() const { return dirty_.load(); }
    std::string projectFileName() const;
    void setProjectFileName(const std::string& name);

    // The document as XML (see ConfigurationXml.hpp): each section an element holding one element
    // per array element or member value, every scalar as text, and what that form cannot carry
    // (arrays below a section, bare values in a section, names that are no element names, texts
    // the reader would change, ...) as JSON text in an attribute, so that nothing is left out.
    // Clears the dirty flag. A document that is not an object raises the JSON library's
    // invalid-iterator error.
    Common::Bytes store();
    // Whether `name` can be written as an element name and read back as it is: not empty, not
    // starting with "!" (a comment or declaration), without white space, "/", ">", "?" or a zero
    // byte (they end a name), and none of the names the property tree reserves for attributes,
    // comments and text.
    static bool storableName(std::string_view name);
    // Loads every section of the XML that `store` writes, replacing those sections and keeping
    // the others, except the impedance sweep history, which is always the recalled one (none
    // when the XML holds none). A section comes back as `store` documents it: every scalar as
    // text, a section as an array (an object section as the array of its member values, a scalar
    // section as its text). All or nothing: on any error the document and the dirty flag stay as
    // they were. Unreadable or too deeply nested XML raises std::runtime_error "Unable to parse
    // Brem Configuration xml."; XML without a configuration element raises the property tree's
    // bad-path error; an element holding a bare value directly inside a section (which `store`
    // never writes) raises its JSON writer's error. Clears the dirty flag on success.
    void recall(const Common::Bytes& data);

    // Appends the sweep to the "impedance_sweeps" section unless it lacks resistances or phases;
    // does not touch the dirty flag. Logs a warning and drops the sweep when a client has made
    // the document or that section something that cannot take it.
    void addSweep(const std::string& channelId, const ImpedanceSweep& sweep) override;
    // The stored sweeps of the channel in history order, with the table's frequencies. Entries
    // with unreadable numbers are logged and left out.
    std::vector<ImpedanceSweep> sweepsFor(const std::string& channelId) override;
    // Empties the impedance sweep history, for a project that starts without measurements. Does
    // not touch the dirty flag.
    void clearSweeps();

  private:
    // Every write that succeeds marks the document dirty, unless its path is inside
    // "ui_states". Called with the mutex held, so that a store never clears the flag of a write
    // it did not take in.
    void markDirtyFor(const Segments& segments);
    // Raises BRALBadRequestException when a write that changes the number of values by `change`
    // would grow the document beyond MaxValues. Called with the mutex held.
    void checkGrowth(std::ptrdiff_t change) const;

    mutable std::mutex mutex_;
    nlohmann::json document_;
    // The number of values in the document, kept with every change.
    std::size_t values_ = 1;
    std::atomic<bool> dirty_{false};
    std::string projectFileName_;
};

}  // namespace BRAL
