#include "BRALHttpRequestHandler.hpp"

#include "BRALResponse.hpp"
#include "BRAdaptationLayer.hpp"

namespace BackendService {

BRALHttpRequestHandler::BRALHttpRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      adaptationLayer_(std::move(adaptationLayer)) {}

void BRALHttpRequestHandler::handleRequest() {
    const std::string destination = request.destination;
    responseBody.clear();
    Common::RequestResult result{Common::ResultStatus::MethodNotAllowed, {}, {}};
    const std::string& method = request.method;
    if (method == "GET") {
        result = adaptationLayer_->handleGet(destination);
    } else if (method == "DELETE") {
        result = adaptationLayer_->handleDelete(destination);
    } else if (method == "PUT") {
        result = adaptationLayer_->handlePut(destination, requestBody);
    } else if (method == "POST") {
        result = adaptationLayer_->handlePost(destination, requestBody);
    }
    responseBody = result.body;
    connection->setStatus(bralResponseStatus(result));
    connection->setHeaders(bralResponseHeaders(result));
    if (!responseBody.empty()) writeBody();
}

}  // namespace BackendService
