#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "http/RequestResult.hpp"

namespace BackendService {

// The server's side of one request, as request handlers see it. The response is raw: the
// status line and headers go out when the headers are set, then the body bytes as written.
// Callbacks run on the server's request threads, never inside the calling function.
class HttpConnection {
  public:
    using WriteCallback = std::function<void(const boost::system::error_code&)>;
    // The block read, the error (if any) and the number of bytes in the block.
    using ReadCallback =
        std::function<void(std::string_view block, const boost::system::error_code&, std::size_t)>;

    virtual ~HttpConnection() = default;

    virtual void setStatus(int status) = 0;
    // Sends the status line and the headers, in the given order.
    virtual void setHeaders(const Common::HttpHeaders& headers) = 0;
    // Writes a copy of the bytes; `done` runs once they were sent or the write failed.
    virtual void write(std::string_view bytes, WriteCallback done) = 0;
    // Writes a copy of the text without telling when it was sent.
    virtual void write(const std::string& text) = 0;
    // Reads the next block of the request body.
    virtual void read(ReadCallback callback) = 0;
    // Closes the connection at once; pending writes fail.
    virtual void close() = 0;
    // Runs `callback` once, on a pool thread, when the connection has closed, whichever side
    // closed it; soon after the call when it has closed already. A later call replaces an
    // earlier callback that has not run yet.
    virtual void onClose(std::function<void()> callback) = 0;
};

}  // namespace BackendService
