/*
 * Moves bytes between file descriptors or memory and the rest of the program, and puts a buffer in
 * front of a source for peeking and line reading. A source reports its end by a successful read of
 * 0 bytes, which Reader remembers in eof_ so as not to ask again. The bytes not yet taken lie in
 * [begin_, end_) of the buffer; Fill adds to them, and the other Reader methods take from the
 * front.
 */
#include "Io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace age {

Status FdSource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, data, size);
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return Status::Ok();
        }
        if (errno != EINTR) return Fail(Code::Io, std::string("read failed: ") + std::strerror(errno));
    }
}

Status FdSink::Write(const std::uint8_t* data, std::size_t size)
{
    // write may take fewer bytes than offered, so the rest is offered again until nothing is left.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return Fail(Code::Io, std::string("write failed: ") + std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return Status::Ok();
}

Status MemorySource::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = std::min(size, size_ - pos_);
    if (got > 0) std::memcpy(data, data_ + pos_, got);
    pos_ += got;
    return Status::Ok();
}

Status Reader::Fill(std::size_t want)
{
    std::size_t avail = end_ - begin_;
    if (avail >= want || eof_) return Status::Ok();
    if (capacity_ < want || capacity_ < block_) {
        // Grow to a block (or to what is wanted, if more), keeping what is
        // not yet taken.
        const std::size_t size = std::max(block_, want);
        std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[size]);
        if (avail > 0) std::memcpy(bigger.get(), buf_.get() + begin_, avail);
        buf_ = std::move(bigger);
        capacity_ = size;
        begin_ = 0;
        end_ = avail;
    } else if (capacity_ - begin_ < want) {
        std::memmove(buf_.get(), buf_.get() + begin_, avail);
        begin_ = 0;
        end_ = avail;
    }
    while (avail < want && !eof_) {
        std::size_t got = 0;
        // There is always room here, as want bytes fit from begin_ on. A read of size 0 would
        // return 0 and pass for the end of the input.
        Status s = source_.Read(buf_.get() + end_, capacity_ - end_, got);
        if (!s.ok()) return s;
        if (got == 0) eof_ = true;
        end_ += got;
        sourced_ += got;
        avail += got;
    }
    return Status::Ok();
}

// got falls short of size only at the end of the input. The pointer goes stale when a later Fill
// moves or replaces the buffer.
Status Reader::Peek(std::size_t size, const std::uint8_t*& data, std::size_t& got)
{
    Status s = Fill(size);
    if (!s.ok()) return s;
    got = std::min(size, end_ - begin_);
    data = buf_.get() + begin_;
    return Status::Ok();
}

Status Reader::Read(std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = std::min(size, end_ - begin_);
    if (got > 0) std::memcpy(data, buf_.get() + begin_, got);
    begin_ += got;
    if (got == size || eof_) return Status::Ok();
    // A small remainder goes through the buffer, which reads ahead for the next call. A large one
    // is read straight into data; the buffer is empty by then, so the order holds.
    if (size - got < block_) {
        const std::uint8_t* p = nullptr;
        std::size_t more = 0;
        Status s = Peek(size - got, p, more);
        if (!s.ok()) return s;
        if (more > 0) std::memcpy(data + got, p, more);
        begin_ += more;
        got += more;
        return Status::Ok();
    }
    while (got < size) {
        std::size_t more = 0;
        Status s = source_.Read(data + got, size - got, more);
        if (!s.ok()) return s;
        if (more == 0) {
            eof_ = true;
            break;
        }
        got += more;
        sourced_ += more;
    }
    return Status::Ok();
}

Status Reader::ReadLine(std::string& line, std::size_t maxSize, bool& got)
{
    line.clear();
    got = false;
    if (maxSize == 0) return Fail(Code::HeaderSize, "line too long");
    std::size_t scanned = 0;
    for (;;) {
        const std::uint8_t* p = nullptr;
        std::size_t avail = 0;
        // Look further each round; a line is short, so one fill is the norm.
        Status s = Peek(std::min(maxSize, scanned + 4096), p, avail);
        if (!s.ok()) return s;
        // The input ended between lines: ok, with got false. An end inside a line is an error
        // below.
        if (avail == 0) return Status::Ok();
        // Only the new bytes are searched, but p is fetched anew each round because Peek may have
        // moved them.
        const void* nl = std::memchr(p + scanned, '\n', avail - scanned);
        if (nl != nullptr) {
            const std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nl) - p) + 1;
            line.assign(reinterpret_cast<const char*>(p), n);
            begin_ += n;
            got = true;
            return Status::Ok();
        }
        // The LF counts: with maxSize 10 a line whose LF is the tenth byte passes, while ten bytes
        // without one fail.
        if (avail >= maxSize) return Fail(Code::HeaderSize, "line too long");
        if (avail == scanned) return Fail(Code::Header, "the input ends inside the header");
        scanned = avail;
    }
}

}  // namespace age
