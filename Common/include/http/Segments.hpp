#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http/RequestTarget.hpp"

namespace Common {

// Walks the path segments of a request from the front: routers take the segments they
// recognise and hand the cursor on, so that every route sees only what is left of the path.
// It refers to the segments it walks, which must outlive it.
class Segments {
  public:
    explicit Segments(const RequestTarget& target) : Segments(target.segments()) {}
    explicit Segments(const std::vector<std::string>& segments) : segments_(&segments) {}
    Segments(RequestTarget&&) = delete;
    Segments(std::vector<std::string>&&) = delete;

    bool done() const { return next_ >= segments_->size(); }
    std::size_t left() const { return segments_->size() - next_; }
    // The next segment; std::out_of_range when there is none.
    const std::string& peek() const { return segments_->at(next_); }
    // Takes the next segment; std::out_of_range when there is none.
    const std::string& take() {
        const std::string& segment = segments_->at(next_);
        ++next_;
        return segment;
    }
    // Takes the next segment when it is `segment`.
    bool takeIf(const std::string& segment) {
        if (done() || peek() != segment) return false;
        ++next_;
        return true;
    }

    // The segments not taken yet.
    std::vector<std::string> rest() const {
        return {segments_->begin() + static_cast<std::ptrdiff_t>(next_), segments_->end()};
    }

  private:
    const std::vector<std::string>* segments_;
    std::size_t next_ = 0;
};

}  // namespace Common
