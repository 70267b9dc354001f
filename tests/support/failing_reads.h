// A stdio stream whose reads give `text` and then fail with EIO, as a
// disk's reads fail: for the readers of the user's files that must tell a
// failed read from the end of the file.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

namespace testsupport {

class FailingReads {
public:
    explicit FailingReads(std::string text) : text_(std::move(text)) {
        cookie_io_functions_t io{};
        io.read = Read;
        file_ = ::fopencookie(this, "r", io);
        if (file_) std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    ~FailingReads() {
        if (file_) std::fclose(file_);
    }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;
    // The stream (null when it could not be made); it stays this object's
    // unless released, when the caller closes it.
    std::FILE* get() const { return file_; }
    std::FILE* release() {
        std::FILE* f = file_;
        file_ = nullptr;
        return f;
    }

private:
    static ssize_t Read(void* self, char* buf, std::size_t n) {
        auto* r = static_cast<FailingReads*>(self);
        if (r->at_ == r->text_.size()) {
            errno = EIO;
            return -1;
        }
        n = std::min(n, r->text_.size() - r->at_);
        r->text_.copy(buf, n, r->at_);
        r->at_ += n;
        return static_cast<ssize_t>(n);
    }
    std::string text_;
    std::size_t at_ = 0;
    std::FILE* file_ = nullptr;
};

}  // namespace testsupport
