#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/IRequestRouter.hpp"
#include "http/RequestResult.hpp"
#include "http/Segments.hpp"
#include "project/IProjectDataProvider.hpp"
#include "system/IEvent.hpp"
#include "system/ISystemComponent.hpp"

namespace BRAL {

class BremConfiguration;
class ZeltoModelAdapter;
class BRALSessionInfo;
struct NetworkSettings;

// The application's interface under "bral" and the system component "BRAdaptationLayer" that
// stores and recalls the application's data with the project. Requests come in on the HTTP
// threads; the model and the configuration store lock what they need themselves.
class BRAdaptationLayer : public Common::ISystemComponent, public Common::IRequestRouter {
  public:
    static constexpr const char* kComponentName = "BRAdaptationLayer";

    BRAdaptationLayer();
    ~BRAdaptationLayer() override;

    // ISystemComponent
    std::string name() override { return kComponentName; }
    Common::Bytes store() override;
    void recall(const Common::Bytes& data) override;
    Common::Bytes captureState() override { return {}; }
    void restoreState(const Common::Bytes&) override {}
    void reset() override;

    // IRequestRouter: one operation per HTTP method. JSON syntax and type errors of bodies
    // reach the caller.
    Common::RequestResult handleGet(const Common::RequestTarget& target) override;
    Common::RequestResult handleDelete(const Common::RequestTarget& target) override;
    Common::RequestResult handlePut(const Common::RequestTarget& target,
                                    const std::string& body) override;
    Common::RequestResult handlePost(const Common::RequestTarget& target,
                                     const std::string& body) override;

    // The event stream that receives the model's events; the last one added wins.
    void addEventListener(std::weak_ptr<Common::IEventHandler> listener);
    void removeEventListener(std::weak_ptr<Common::IEventHandler> listener);

    const std::shared_ptr<ZeltoModelAdapter>& modelAdapter() const { return modelAdapter_; }
    const std::shared_ptr<BremConfiguration>& configuration() const { return configuration_; }

    // Bodies nested deeper than this are refused before anything parses them.
    static constexpr std::size_t kMaxBodyNesting = 64;

  private:
    using Query = std::map<std::string, std::string>;

    // Each route is handed the path after what led to it and takes what it reads of it.
    Common::RequestResult Get(Common::Segments& path, const Query& query);
    Common::RequestResult Delete(Common::Segments& path);
    Common::RequestResult Put(Common::Segments& path, const std::string& body);
    Common::RequestResult Post(Common::Segments& path, const Query& query, const std::string& body);
    Common::RequestResult ApiGet(const std::string& route, const Query& query);
    Common::RequestResult ApiPost(Common::Segments& path, const Query& query,
                                  const std::string& body);
    bool ProjectDirty();
    Common::RequestResult SystemDownload();
    Common::RequestResult SystemRecall(const std::string& body);
    Common::RequestResult SystemReset();
    Common::RequestResult LegacySystemRecall(const std::string& body);
    Common::RequestResult RecallSystem(
        const std::function<std::unique_ptr<Common::IProjectDataProvider>()>& makeProvider);
    Common::RequestResult DiscoverySettings();
    void ApplyDiscoverySettings(const NetworkSettings& settings);

    std::shared_ptr<BremConfiguration> configuration_;
    std::shared_ptr<ZeltoModelAdapter> modelAdapter_;
    std::shared_ptr<BRALSessionInfo> sessionInfo_;
};

}  // namespace BRAL
