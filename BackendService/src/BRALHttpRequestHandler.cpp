#include "BRALHttpRequestHandler.hpp"

#include <exception>

#include "BRALResponse.hpp"
#include "BRAdaptationLayer.hpp"
#include "RequestErrors.hpp"

namespace BackendService {

BRALHttpRequestHandler::BRALHttpRequestHandler(
    const HttpRequest& request, std::shared_ptr<HttpConnection> connection,
    std::shared_ptr<BRAL::BRAdaptationLayer> adaptationLayer,
    std::shared_ptr<IRequestExecutor> executor)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      adaptationLayer_(std::move(adaptationLayer)),
      executor_(std::move(executor)) {}

void BRALHttpRequestHandler::handleRequest() {
    if (!executor_) {
        answer(route());
        return;
    }
    // The task keeps this handler, and with it the connection, until it is answered; it holds
    // no reference to the executor, which must not go with one of its own tasks.
    const auto executor = std::move(executor_);
    executor->post([self = std::static_pointer_cast<BRALHttpRequestHandler>(shared_from_this())] {
        self->serveOnExecutor();
    });
}

Common::RequestResult BRALHttpRequestHandler::route() {
    const std::string destination = request.destination;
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
    return result;
}

void BRALHttpRequestHandler::answer(const Common::RequestResult& result) {
    responseBody = result.body;
    connection->setStatus(bralResponseStatus(result));
    connection->setHeaders(bralResponseHeaders(result));
    if (!responseBody.empty()) writeBody();
}

void BRALHttpRequestHandler::serveOnExecutor() {
    Common::RequestResult result;
    try {
        result = route();
    } catch (...) {
        // No server thread is there to answer the exception: answer it as the server would.
        const ErrorAnswer failure =
            answerForException(std::current_exception(), request.method, request.destination);
        connection->setStatus(failure.status);
        connection->setHeaders(errorAnswerHeaders(failure));
        connection->write(failure.body);
        return;
    }
    answer(result);
}

}  // namespace BackendService
