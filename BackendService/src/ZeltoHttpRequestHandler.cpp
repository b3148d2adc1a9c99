/*
 * Routes a request by its method to the backend API and turns the returned result into status,
 * headers and, where there is one, a body.
 */
#include "ZeltoHttpRequestHandler.hpp"

#include "ApiResponse.hpp"
#include "system/IBackendAPI.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendService {

void ZeltoHttpRequestHandler::handleRequest() {
    const std::string destination = request.destination;
    responseBody.clear();
    // Stands for methods that no branch below takes: a PATCH, for example, keeps MethodNotAllowed
    // and never reaches the backend API.
    Common::RequestResult result{Common::ResultStatus::MethodNotAllowed, {}, {}};
    const std::string& method = request.method;
    if (method == "GET") {
        result = Common::backendApi()->handleGet(destination);
    } else if (method == "DELETE") {
        result = Common::backendApi()->handleDelete(destination);
    } else if (method == "PUT") {
        result = Common::backendApi()->handlePut(destination, requestBody);
    } else if (method == "POST") {
        result = Common::backendApi()->handlePost(destination, requestBody);
    }
    responseBody = result.body;
    connection->setStatus(apiResponseStatus(result));
    connection->setHeaders(apiResponseHeaders(result));
    // Status and headers are set before this, since writing starts the answer; a result without a
    // body skips the write.
    if (apiResponseHasBody(result)) writeBody();
}

}  // namespace BackendService
