/*
 * Answers the clients' routes for frames, channels and impedance sweeps, with the model mutex held
 * around the work on the model. Queries put their answer together from the objects' own JSON text,
 * while changes parse a body, apply it and return the object's new state. A path is consumed
 * segment by segment, so the order of the checks on it decides which route is served. The
 * configuration has a mutex of its own, which may be taken while the model mutex is held.
 */
#include "model/ZeltoModelAdapter.hpp"

#include <vector>

#include "BRALEvent.hpp"
#include "BRALExceptions.hpp"
#include "configuration/BremConfiguration.hpp"
#include "configuration/ImpedanceSweepCsvExporter.hpp"
#include "configuration/ImpedanceSweepJson.hpp"
#include "device/IDeviceManager.hpp"
#include "objects/BRALDeviceContext.hpp"
#include "objects/BRALDeviceModelMap.hpp"
#include "objects/IBRALChannel.hpp"

namespace BRAL {

namespace {

using nlohmann::json;

// Runs a route and turns the failures of frames and channels into errors the client sees.
template <class Body>
auto guarded(Body&& body) -> decltype(body()) {
    try {
        // This form also serves bodies that return nothing, such as the subscriptions. Exceptions
        // of other types pass through unchanged.
        return body();
    } catch (const BRALObjectException& e) {
        throw InternalErrorException(e.message());
    }
}

}  // namespace

// Later members are handed references to earlier ones, and C++ initialises members in the order of
// their declaration, so the class has to declare them in this order.
ZeltoModelAdapter::ZeltoModelAdapter()
    : modelMutex_(std::make_shared<std::mutex>()),
      events_(std::make_shared<ModelEventAnnouncer>()),
      frames_(events_),
      project_(frames_, *events_),
      requests_(frames_, *events_, [this]() -> std::weak_ptr<IBremImpedanceSweepHistoryAccessor> {
          // Asked anew for each sweep, so a configuration set later is picked up. The lambda
          // captures `this` and must not be called after the adapter is gone.
          return Configuration();
      }) {}

void ZeltoModelAdapter::setConfiguration(std::weak_ptr<BremConfiguration> configuration) {
    std::lock_guard lock(configurationMutex_);
    configuration_ = std::move(configuration);
}

std::shared_ptr<BremConfiguration> ZeltoModelAdapter::Configuration() const {
    // Callers such as `impedanceQuery` already hold the model mutex, a plain std::mutex that
    // cannot be locked twice by one thread; hence the separate one. The result is null when no
    // configuration was set or it has expired.
    std::lock_guard lock(configurationMutex_);
    return configuration_.lock();
}

void ZeltoModelAdapter::setEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    std::lock_guard model(*modelMutex_);
    frames_.setListener(std::move(listener));
}

void ZeltoModelAdapter::clearEventListener(std::weak_ptr<Common::IEventHandler> listener) {
    std::lock_guard model(*modelMutex_);
    const auto current = events_->listener();
    // If neither pointer orders before the other, both share one owner; this works even for
    // expired pointers. A listener that signs off late thus cannot remove the one that has
    // replaced it.
    if (current.owner_before(listener) || listener.owner_before(current)) return;
    frames_.setListener({});
}

bool ZeltoModelAdapter::anyFrameDirty() {
    std::lock_guard model(*modelMutex_);
    return frames_.anyFrameDirty();
}

void ZeltoModelAdapter::executeRequests(const std::string& body) {
    // `ModelRequests::execute` takes no model lock itself and relies on this one.
    std::lock_guard model(*modelMutex_);
    requests_.execute(body);
}

// ---- Routes ----

namespace {

// A compact JSON array put together from its elements' compact texts, each appended by `add`.
// Sized at first as the array of the same kind was the last time.
class ArrayText {
  public:
    explicit ArrayText(std::size_t& lastSize) : lastSize_(lastSize) {
        // The eighth on top leaves room for growth: after an array of 80000 characters, 90000 are
        // reserved. A last size of 0 reserves nothing.
        text_.reserve(lastSize_ + lastSize_ / 8);
        text_ += '[';
    }
    template <class Object>
    void add(Object& object) {
        // More than the opening bracket means that an element is already there, so the comma goes
        // between elements and not before the first. This relies on each element appending some
        // text.
        if (text_.size() > 1) text_ += ',';
        object.appendJSONText(text_);
    }
    // Callable only on a builder given up with std::move, because the text is moved out. The final
    // size, brackets included, is written back to the caller's variable for the next array.
    std::string done() && {
        text_ += ']';
        lastSize_ = text_.size();
        return std::move(text_);
    }

  private:
    std::size_t& lastSize_;
    std::string text_;
};

template <class Object>
std::string textOf(Object& object) {
    std::string text;
    object.appendJSONText(text);
    return text;
}

}  // namespace

std::string ZeltoModelAdapter::frameQuery(Common::Segments& path) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        // The routes are told apart by what is left of the path: nothing lists all frames, "7"
        // gives one frame, "7/channels" its channels and "7/channels/3" one of them.
        if (path.done()) {
            ArrayText all(frameListingSize_);
            for (const auto& [id, frame] : frames_.frames()) all.add(*frame);
            return std::move(all).done();
        }
        auto frame = frames_.frame(path.take());
        if (!frame) throw URLNotFoundException();
        if (path.done()) return textOf(*frame);
        if (!path.takeIf("channels")) throw URLNotFoundException();
        const auto channels = frame->channels();
        if (path.done()) {
            // The size is not remembered for the channels of a single frame, so this array starts
            // without a reservation.
            std::size_t size = 0;
            ArrayText all(size);
            for (const auto& channel : channels) all.add(*channel);
            return std::move(all).done();
        }
        const std::string& id = path.take();
        // Only this frame's channels are searched; an id that belongs to another frame is not
        // found.
        for (const auto& channel : channels) {
            if (channel->id() == id) return textOf(*channel);
        }
        throw URLNotFoundException();
    });
}

std::string ZeltoModelAdapter::channelQuery(Common::Segments& path) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (path.done()) {
            // Has its own remembered size, apart from that of the frame listing. The model mutex
            // also guards both sizes.
            ArrayText all(channelListingSize_);
            for (const auto& [id, frame] : frames_.frames()) {
                for (const auto& channel : frame->channels()) all.add(*channel);
            }
            return std::move(all).done();
        }
        // Here the channel is looked up in the whole registry, without naming its frame.
        auto channel = frames_.channel(path.take());
        if (!channel) throw URLNotFoundException();
        return textOf(*channel);
    });
}

std::vector<ZeltoModelAdapter::TextCheck> ZeltoModelAdapter::checkKeptTexts() {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        std::vector<TextCheck> checks;
        for (const auto& [id, frame] : frames_.frames()) {
            // Pairs the text that queries send with one serialised from `toJSON()`, under a label
            // such as "frames/7", so the caller can compare the two. Both are taken without
            // releasing the model mutex in between.
            checks.push_back({"frames/" + id, textOf(*frame), compactJSON(frame->toJSON())});
            for (const auto& channel : frame->channels()) {
                checks.push_back({"channels/" + channel->id(), textOf(*channel),
                                  compactJSON(channel->toJSON())});
            }
        }
        return checks;
    });
}

json ZeltoModelAdapter::impedanceQuery(Common::Segments& path) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        if (path.done()) throw URLNotFoundException();
        auto channel = frames_.channel(path.take());
        if (!channel) throw URLNotFoundException();
        std::vector<ImpedanceSweep> sweeps;
        const auto configuration = Configuration();
        // Without a configuration the list stays empty and the route still answers; only an
        // unknown channel is an error.
        if (configuration) sweeps = configuration->sweepsFor(channel->id());
        if (path.done()) return latestSweepJson(sweeps);
        if (path.peek() == "all") return allSweepsJson(sweeps);
        // An unknown last segment gives an empty list, not an error.
        return json::array();
    });
}

bool ZeltoModelAdapter::allFramesSynced() {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        for (const auto& [id, frame] : frames_.frames()) {
            // One frame out of sync settles the answer. A model without frames counts as synced.
            if (!frame->isSynced()) return false;
        }
        return true;
    });
}

std::string ZeltoModelAdapter::exportImpedanceSweeps() {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        const auto configuration = Configuration();
        // Unlike `impedanceQuery`, the export has no answer without a configuration.
        if (!configuration) throw URLNotFoundException();
        std::vector<std::shared_ptr<IBRALFrame>> frames;
        for (const auto& [id, frame] : frames_.frames()) frames.push_back(frame);
        return ImpedanceSweepCsvExporter(configuration, frames).exportCsv();
    });
}

json ZeltoModelAdapter::postFrame(const json& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        // A body that is no object is treated like one without "model", and `value` below can rely
        // on an object.
        const auto model = body.is_object() ? body.find("model") : body.end();
        if (model == body.end() || !model->is_number()) throw UnsupportedOperationException();
        // The name is optional: if it is missing or no text, the model is looked up with an empty
        // name.
        const auto name = body.value("model_name", json());
        std::string type;
        try {
            type = BRALDeviceModelMap::modelName(model->get<std::int32_t>(),
                                                 name.is_string() ? name.get<std::string>() : "");
        } catch (const BRALDeviceModelMap::BRALDeviceModelMapNotFoundException&) {
            throw UnsupportedOperationException();
        }
        // Each frame costs about half a megabyte: the project holds a bounded number of them.
        const std::size_t limit = frameLimit_;
        // Checked before the virtual device is created, so a refused request leaves nothing
        // behind. With a limit of 64, the 64th frame is still accepted and the 65th refused.
        if (frames_.frames().size() >= limit) {
            throw BRALBadRequestException("Too many frames (at most " + std::to_string(limit) +
                                          ").");
        }
        auto device = backendDeviceManager().CreateVirtualDevice(type);
        auto frame = createFrame(device->GetUUID());
        frame->update(body);
        // The answer shows the frame after the body was applied and before the device list is
        // synchronised.
        auto description = frame->toJSON();
        synchronizeDeviceList();
        // A frame added by the user is a change of the project.
        frames_.markListChanged();
        announceProjectState(true);
        return description;
    });
}

json ZeltoModelAdapter::postChannel(const std::string& body) {
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        const auto update = json::parse(body);
        const auto id = update.value("device_id", json());
        // A text is taken without its JSON quotes and a number as its digits, so "12" and 12 find
        // the same channel.
        auto channel = frames_.channel(id.is_string() ? id.get<std::string>() : id.dump());
        if (!channel) throw URLNotFoundException();
        channel->update(update);
        return channel->toJSON();
    });
}

json ZeltoModelAdapter::updateFrame(Common::Segments& path, const std::string& body) {
    if (path.done()) throw URLNotFoundException();
    const std::string& id = path.take();
    // The model mutex is not yet held here: `updateChannel` locks it itself, and locking it twice
    // in one thread would hang.
    if (!path.done()) {
        if (!path.takeIf("channels")) throw URLNotFoundException();
        return updateChannel(path, body);
    }
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        auto frame = frames_.frame(id);
        if (!frame) throw URLNotFoundException();
        // Parsed after the lookup, so an unknown frame is reported even if the body is malformed.
        frame->update(json::parse(body));
        return frame->toJSON();
    });
}

json ZeltoModelAdapter::updateChannel(Common::Segments& path, const std::string& body) {
    // Exactly the channel id has to be left, so a missing id and further segments are both refused
    // before the lock is taken.
    if (path.left() != 1) throw URLNotFoundException();
    const std::string& id = path.take();
    std::lock_guard model(*modelMutex_);
    return guarded([&] {
        auto channel = frames_.channel(id);
        if (!channel) throw URLNotFoundException();
        channel->update(json::parse(body));
        return channel->toJSON();
    });
}

void ZeltoModelAdapter::deleteFrame(Common::Segments& path) {
    const std::string& id = path.take();
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        auto frame = frames_.frame(id);
        if (!frame) throw URLNotFoundException();
        try {
            // The frame is not removed directly: its device leaves the managed ones, and the
            // synchronisation then drops the frame that has lost its device.
            backendDeviceManager().UnmanageDevice(frame->deviceId());
        } catch (const DeviceLayer::IDeviceManager::DeviceNotFoundException&) {
            // Its device went already; the frame goes with the synchronisation below.
        }
        // Reached for a vanished device as well, since the frame list changes in both cases.
        frames_.markListChanged();
        announceProjectState(true);
        synchronizeDeviceList();
    });
}

void ZeltoModelAdapter::subscribeFrame(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        // An unknown id is ignored here and in the three methods below, unlike in the queries,
        // which report it as not found.
        if (auto frame = frames_.frame(id)) frame->subscribe(attribute);
    });
}

void ZeltoModelAdapter::subscribeChannel(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        if (auto channel = frames_.channel(id)) channel->subscribe(attribute);
    });
}

void ZeltoModelAdapter::unsubscribeFrame(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        // Unsubscribing from a frame that was deleted in the meantime is therefore no error.
        if (auto frame = frames_.frame(id)) frame->unsubscribe(attribute);
    });
}

void ZeltoModelAdapter::unsubscribeChannel(const std::string& id, const std::string& attribute) {
    std::lock_guard model(*modelMutex_);
    guarded([&] {
        if (auto channel = frames_.channel(id)) channel->unsubscribe(attribute);
    });
}

}  // namespace BRAL
