/*
 * Forwards the request handler's calls to the session, and reports the handler as finished when
 * the object is destroyed.
 */
#include "server/ServerConnection.hpp"

#include "server/ServerSession.hpp"

namespace BackendService {

ServerConnection::~ServerConnection() {
    session_->release();
}
void ServerConnection::setStatus(int status) {
    session_->setStatus(status);
}
void ServerConnection::setHeaders(const Common::HttpHeaders& headers) {
    session_->setHeaders(headers);
}
void ServerConnection::write(std::string_view bytes, WriteCallback done) {
    // The session sends the bytes later on its strand, so it needs a copy that outlives the
    // caller's view.
    session_->write(std::string(bytes), std::move(done));
}
void ServerConnection::write(const std::string& text) {
    session_->write(text, nullptr);
}
void ServerConnection::read(ReadCallback callback) {
    session_->read(std::move(callback));
}
void ServerConnection::close() {
    session_->close();
}
void ServerConnection::onClose(std::function<void()> callback) {
    session_->onClose(std::move(callback));
}

}  // namespace BackendService
