/*
 * Answers requests that change the subscriptions of an event stream that is already open. The
 * connection identifier in the headers leads to the stream, whose event receiver the backend then
 * subscribes to the target or unsubscribes from it. The stream also records the subscribed paths
 * to limit their number, so this record has to stay in step with the backend's results. Each
 * outcome goes into one result, from which the response is built at the end.
 */
#include "streams/ZeltoEventSubscriptionHandler.hpp"

#include <optional>
#include <stdexcept>

#include "device/ZeltoIDGenerator.hpp"
#include "dispatch/RouterResponse.hpp"
#include "dispatch/ZeltoHttpConnectionHandler.hpp"
#include "streams/ZeltoEventRequestHandler.hpp"
#include "system/IBackendAPI.hpp"
#include "system/IZeltoBackend.hpp"

namespace BackendService {

ZeltoEventSubscriptionHandler::ZeltoEventSubscriptionHandler(
    const HttpRequest& request, Common::RequestTarget target,
    std::shared_ptr<HttpConnection> connection, ZeltoHttpConnectionHandler& connectionHandler)
    : HttpServiceAsyncRequestHandler(request, std::move(connection)),
      target_(std::move(target)),
      connectionHandler_(connectionHandler) {}

void ZeltoEventSubscriptionHandler::handleRequest() {
    using Common::RequestResult;
    using Common::ResultStatus;
    // This status remains only for a GET on a stream that was found; the other branches replace
    // it.
    RequestResult result{ResultStatus::MethodNotAllowed, {}, {}};

    std::optional<std::string> idText;
    for (const auto& [name, value] : request.headers) {
        // The first matching header decides, and later ones are not looked at.
        if (name == kConnectionIdHeader) {
            idText = value;
            break;
        }
    }
    std::shared_ptr<ZeltoEventRequestHandler> stream;
    if (!idText) {
        result.status = ResultStatus::EventConnectionNotFound;
    } else {
        try {
            // The locked pointer keeps the stream alive for the rest of this method.
            stream = connectionHandler_.findEventConnection(Common::uuidFromText(*idText)).lock();
            if (!stream) result.status = ResultStatus::EventConnectionNotFound;
        } catch (const std::invalid_argument&) {
            // An identifier that is no UUID names no stream the client could have opened.
            result.status = ResultStatus::BadRequest;
        }
    }
    if (stream) {
        const std::string& method = request.method;
        if (method == "POST") {
            // The path is counted before the backend is asked, so simultaneous requests cannot
            // exceed the limit together.
            const auto taken = stream->takeSubscription(request.destination);
            if (taken != ZeltoEventRequestHandler::Taken::Refused) {
                result =
                    Common::backendApi()->subscribe(target_, requestBody, stream->eventReceiver());
                if (result.status != ResultStatus::Ok &&
                    taken == ZeltoEventRequestHandler::Taken::New) {
                    // Only a path counted by this request is given back. With Already, an earlier
                    // request counted it, and a failed repeat must not undo that.
                    stream->returnSubscription(request.destination);
                }
            } else {
                result = {ResultStatus::BadRequest,
                          "Too many subscriptions on this event connection (at most " +
                              std::to_string(ZeltoEventRequestHandler::kMaxSubscriptions) + ").",
                          {}};
            }
        } else if (method == "DELETE") {
            result = Common::backendApi()->unsubscribe(target_, stream->eventReceiver());
            // After a failed unsubscribe the path stays counted, as the subscription may still
            // exist.
            if (result.status == ResultStatus::Ok) stream->returnSubscription(request.destination);
        } else if (method != "GET") {
            result.status = ResultStatus::BadRequest;
        }
    }
    RouterResponse response = routerResponse(std::move(result), kApiResponses);
    respond(response.status, response.headers, std::move(response.body));
}

}  // namespace BackendService
