#pragma once

#include <stdexcept>

#include "data/Bytes.hpp"

namespace Common {

// One slot holding the package as it stood after the first recall: the baseline the system can
// be returned to.
class ProjectHistoryStack {
  public:
    class StackEmptyException : public std::runtime_error {
      public:
        StackEmptyException() : std::runtime_error("Project history is empty.") {}
    };

    // Keeps the bytes only when nothing is held.
    void push(const Bytes& bytes) {
        if (!empty_) return;
        bytes_ = bytes;
        empty_ = false;
    }
    Bytes top() const {
        if (empty_) throw StackEmptyException();
        return bytes_;
    }
    void pop() { empty_ = true; }
    bool empty() const { return empty_; }

  private:
    Bytes bytes_;
    bool empty_ = true;
};

}  // namespace Common
