#include "dispatch/RouterRequestHandler.hpp"

#include <exception>

#include "dispatch/RequestErrors.hpp"

namespace BackendService {

RouterRequestHandler::RouterRequestHandler(const HttpRequest& request, Common::RequestTarget target,
                                           std::shared_ptr<HttpConnection> connection,
                                           RouterSource router, ResponsePolicy responses,
                                           std::shared_ptr<IRequestExecutor> executor)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      target_(std::move(target)),
      router_(std::move(router)),
      responses_(responses),
      executor_(std::move(executor)) {}

void RouterRequestHandler::handleRequest() {
    if (!executor_) {
        answer(route());
        return;
    }
    // The task keeps this handler, and with it the connection, until it is answered; it holds
    // no reference to the executor, which must not go with one of its own tasks.
    const auto executor = std::move(executor_);
    executor->post([self = std::static_pointer_cast<RouterRequestHandler>(shared_from_this())] {
        self->serveOnExecutor();
    });
}

Common::RequestResult RouterRequestHandler::route() {
    const std::string& method = request.method;
    if (method == "GET") return router_()->handleGet(target_);
    if (method == "DELETE") return router_()->handleDelete(target_);
    if (method == "PUT") return router_()->handlePut(target_, requestBody);
    if (method == "POST") return router_()->handlePost(target_, requestBody);
    return {Common::ResultStatus::MethodNotAllowed, {}, {}};
}

void RouterRequestHandler::answer(Common::RequestResult result) {
    RouterResponse response = routerResponse(std::move(result), responses_);
    respond(response.status, response.headers, std::move(response.body));
}

void RouterRequestHandler::serveOnExecutor() {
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
    answer(std::move(result));
}

}  // namespace BackendService
