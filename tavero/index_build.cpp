// The index build with its lines looked at by a few worker threads. The
// data file is cut into blocks of equal size, read with pread; a worker
// takes the next block and leaves, for each line that begins in it, what
// the build needs of the line: its bytes, its line end, its date, and
// whether its directory name may differ from the line before's. The
// building thread takes the blocks in file order and makes the directory
// list from them line by line, exactly as from lines read one by one:
// the same looks at the keys and the same progress every 100 lines, the
// same entries, the same ends of the data. Rather than wait for a block,
// the building thread fills the next one no worker has taken, or, when
// every block is taken, the one it waits for again in a spare of its own
// (a worker on a busy machine may not be running at all for a while).
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <memory>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "pc/dos.h"
#include "tavero/archive_internal.h"

namespace archive {

ParallelBuildSettings ParallelBuild;

namespace {

constexpr int kTail = 4096;      // bytes read past a block: its last lines' ends
constexpr int kPad = 128;        // bytes after the bytes read, never data
constexpr int kPiece = 1 << 16;  // bytes read at a time along a long line

// How a block's lines end.
enum class BlockEnd {
    Next,   // the data goes on in the next block
    Data,   // the data ends after them (end of file, Ctrl-Z, a line too long)
    Error,  // a read failed: no lines, the error in Error
};

// One block of the data file and what a worker made of it.
struct Block {
    enum State { Free, Taken, Done };
    State Is = Free;
    bool Abandoned = false;    // filled again in the spare: free once filled
    std::uint64_t Number = 0;  // the block's place: bytes [Number * size, +size)
    std::uint64_t BufAt = 0;   // file offset of Buf[0]
    char* Buf = nullptr;       // the bytes read, kPad bytes more
    BuildRecord* Lines = nullptr;
    int Count = 0;            // lines that begin in the block
    std::uint64_t First = 0;  // file offset of the first of them
    BlockEnd End = BlockEnd::Next;
    int Error = 0;  // errno of the failed read
};

// Reads up to n bytes at `offset`; returns the count (short only at the
// end of the file) or -1 with errno set.
long ReadAt(int fd, char* to, long n, std::uint64_t offset) {
    long got = 0;
    while (got < n) {
        ssize_t r = ::pread(fd, to + got, static_cast<size_t>(n - got), static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += r;
    }
    return got;
}

// The workers and the blocks they fill: a ring of twice as many blocks as
// workers, each block taken by a worker once the building thread has let
// go of the block that lay there before, and a spare block of the
// building thread's own.
class BlockReader {
public:
    BlockReader(int fd, int workers, int block_bytes) : fd_(fd), size_(block_bytes), workers_(workers) {}
    ~BlockReader() { Stop(); }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Makes the blocks and starts the workers; false (nothing left running)
    // when memory or a thread is refused.
    bool Start();

    // The next block in file order, once a worker has filled it.
    Block* Next();

    // Gives back the block Next gave last.
    void Release(Block* block);

    // Stops the workers and waits for them.
    void Stop();

private:
    void Work();
    // The next block for a worker to fill, taken; none when its place in
    // the ring is still in use or no further block is needed. Under the lock.
    Block* Claim();
    // Marks a block filled. Under the lock.
    void Filled(Block* block);
    void Fill(Block* block);
    // Follows a line that goes on past the bytes read: its bytes before the
    // LF into *taken, its last one into *last; 1 with its LF found, 0 at the
    // end of the file, -1 for a failed read or a stop.
    int FollowLine(std::uint64_t from, std::uint64_t* taken, char* last);

    const int fd_;
    const int size_;
    const int workers_;
    std::vector<Block> blocks_;        // the ring, then the spare
    std::size_t ring_ = 0;             // blocks in the ring
    std::unique_ptr<char[]> storage_;  // the blocks' bytes, then their records
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable work_;     // a block came free, or the stop
    std::condition_variable done_;     // a block was filled
    std::uint64_t next_fill_ = 0;      // the next block a worker takes
    std::uint64_t next_take_ = 0;      // the next block the building thread takes
    std::uint64_t last_ = UINT64_MAX;  // no block after this one is needed
    std::atomic<bool> stop_{false};
};

// The reader at work, so that a program ended meanwhile still stops and
// waits for its workers.
BlockReader* Running = nullptr;

void StopRunning() {
    if (Running) Running->Stop();
}

bool BlockReader::Start() {
    const std::size_t buf_bytes = static_cast<std::size_t>(size_) + kTail + 1 + kPad;
    const std::size_t line_bytes = sizeof(BuildRecord) * static_cast<std::size_t>(size_);
    ring_ = 2 * static_cast<std::size_t>(workers_);
    const std::size_t count = ring_ + 1;
    // Left as allocated: the records' pages are touched only as lines
    // fill them.
    storage_.reset(new (std::nothrow) char[count * (line_bytes + buf_bytes)]);
    if (!storage_) return false;
    try {
        blocks_.resize(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    char* lines = storage_.get();  // records first, where new aligns them
    for (std::size_t i = 0; i < count; ++i) {
        blocks_[i].Buf = storage_.get() + count * line_bytes + i * buf_bytes;
        blocks_[i].Lines = reinterpret_cast<BuildRecord*>(lines + i * line_bytes);
    }
    // The workers take no signal: each goes to the building thread.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
        for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) {
        Stop();
        return false;
    }
    static bool hooked = std::atexit(StopRunning) == 0;
    (void)hooked;
    Running = this;
    return true;
}

void BlockReader::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    if (Running == this) Running = nullptr;
}

Block* BlockReader::Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    Block* const block = &blocks_[next_take_ % ring_];
    for (;;) {
        if (block->Is == Block::Done && block->Number == next_take_) break;
        // Rather than wait, this thread fills the next block no worker has
        // taken yet, when there is one.
        if (Block* other = Claim()) {
            lock.unlock();
            Fill(other);
            lock.lock();
            Filled(other);
            continue;
        }
        // Every block of the ring is taken, this one by a worker that may
        // not even be running: this thread fills it again in the spare,
        // and the worker's block is let go once filled.
        if (block->Is == Block::Taken && block->Number == next_take_ && !block->Abandoned) {
            Block* const spare = &blocks_[ring_];
            spare->Number = next_take_;
            spare->Is = Block::Taken;
            block->Abandoned = true;
            lock.unlock();
            Fill(spare);
            lock.lock();
            Filled(spare);
            ++next_take_;
            return spare;
        }
        done_.wait(lock);
    }
    ++next_take_;
    return block;
}

Block* BlockReader::Claim() {
    Block* block = &blocks_[next_fill_ % ring_];
    if (next_fill_ > last_ || block->Is != Block::Free) return nullptr;
    block->Number = next_fill_++;
    block->Is = Block::Taken;
    return block;
}

void BlockReader::Filled(Block* block) {
    if (block->Abandoned) {
        // The building thread took the block from the spare; a file that
        // changed meanwhile may give this one other lines, which are left.
        block->Abandoned = false;
        block->Is = Block::Free;
        work_.notify_one();
        return;
    }
    block->Is = Block::Done;
    if (block->End != BlockEnd::Next && block->Number < last_) last_ = block->Number;
}

void BlockReader::Release(Block* block) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        block->Is = Block::Free;
    }
    work_.notify_one();  // one block can be taken now
}

void BlockReader::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Block* block = nullptr;
        work_.wait(lock, [&] { return stop_ || (block = Claim()) != nullptr; });
        if (stop_) return;
        lock.unlock();
        Fill(block);
        lock.lock();
        Filled(block);
        done_.notify_one();
    }
}

int BlockReader::FollowLine(std::uint64_t from, std::uint64_t* taken, char* last) {
    char piece[kPiece];
    for (;;) {
        if (stop_) return -1;
        long n = ReadAt(fd_, piece, kPiece, from);
        if (n < 0) return -1;
        if (n == 0) return 0;
        const char* lf = static_cast<const char*>(std::memchr(piece, '\n', static_cast<size_t>(n)));
        long part = lf ? lf - piece : n;
        if (part > 0) *last = piece[part - 1];
        *taken += static_cast<std::uint64_t>(part);
        if (lf) return 1;
        from += static_cast<std::uint64_t>(n);
    }
}

void BlockReader::Fill(Block* block) {
    block->Count = 0;
    block->End = BlockEnd::Next;
    block->Error = 0;
    const std::uint64_t start = block->Number * static_cast<std::uint64_t>(size_);
    const std::uint64_t end = start + static_cast<std::uint64_t>(size_);
    // Offsets hold 32 bits: no line beginning further on is taken.
    if (start > UINT32_MAX) {
        block->End = BlockEnd::Data;
        return;
    }
    // The byte before the block too, to tell whether a line begins there.
    block->BufAt = start > 0 ? start - 1 : 0;
    const long want = size_ + kTail + (start > 0 ? 1 : 0);
    char* const buf = block->Buf;
    const long n = ReadAt(fd_, buf, want, block->BufAt);
    if (n < 0) {
        block->End = BlockEnd::Error;
        block->Error = errno;
        return;
    }
    std::memset(buf + n, 0, kPad);
    const bool file_ends = n < want;
    long at = 0;  // where the block's first line begins in buf
    if (start > 0) {
        const char* lf = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(n)));
        at = lf ? lf - buf + 1 : n;
    }
    block->First = block->BufAt + static_cast<std::uint64_t>(at);
    BuildLine parsed;
    BuildScan scan{block->Lines, {}, true};
    const long stop = static_cast<long>(end - block->BufAt);  // where the next block's lines begin
    while (at < stop) {
        // Most lines lie whole in the buffer: taken in one go; the others
        // one by one here.
        at = ScanBuildLines(buf, n, at, stop, &parsed, &scan);
        if (at >= stop) break;
        if (at >= n) {
            // A line would begin at the end of the file.
            if (file_ends) block->End = BlockEnd::Data;
            break;
        }
        const char* text = buf + at;
        const char* lf = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(n - at)));
        std::uint64_t taken = static_cast<std::uint64_t>(lf ? lf - text : n - at);
        char last = taken > 0 ? text[taken - 1] : '\0';
        bool ended = lf != nullptr;
        if (!lf && !file_ends) {
            int r = FollowLine(block->BufAt + static_cast<std::uint64_t>(n), &taken, &last);
            if (r < 0) {
                block->Count = 0;
                block->End = BlockEnd::Error;
                block->Error = stop_ ? EINTR : errno;
                return;
            }
            ended = r == 1;
        }
        const std::uint64_t bytes = taken + (ended ? 1 : 0);
        if (bytes > UINT32_MAX) {  // beyond any offset kept
            block->End = BlockEnd::Data;
            break;
        }
        const std::uint64_t chars = taken > 0 && last == '\r' ? taken - 1 : taken;
        const int kept = chars < static_cast<std::uint64_t>(kMaxListLine) ? static_cast<int>(chars) : kMaxListLine;
        if (kept > 0 && text[0] == kCtrlZ) {
            block->End = BlockEnd::Data;
            break;
        }
        const bool same = ScanBuildLine(text, kept, taken <= static_cast<std::uint64_t>(kMaxListLine), &parsed);
        *scan.Out++ = NextRecord(&scan, parsed, same, static_cast<std::uint32_t>(bytes),
                                 static_cast<std::uint8_t>(bytes - chars));
        if (!ended) {  // the file's last line
            block->End = BlockEnd::Data;
            break;
        }
        at += static_cast<long>(bytes);
    }
    block->Count = static_cast<int>(scan.Out - block->Lines);
}

}  // namespace

std::uint16_t BuildIndexInParallel(const IndexHeader& expected, FileRole* role, bool* built) {
    *built = false;
    // One thread of the processors is this one's.
    const int cpus = static_cast<int>(std::thread::hardware_concurrency());
    const int workers = cpus > 0 && ParallelBuild.Workers > cpus - 1 ? cpus - 1 : ParallelBuild.Workers;
    struct stat st {};
    if (workers <= 0 || ::fstat(Data.Fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    BlockReader reader(Data.Fd, workers, ParallelBuild.BlockBytes);
    if (!reader.Start()) return 0;
    *built = true;
    std::uint32_t remaining = expected.Size;
    std::uint32_t position = 0;
    unsigned long lines = 0;
    BuildProgress progress;
    BuildLine named;  // the directory name of a line that may begin a directory
    Block* block = nullptr;
    const BuildRecord* line = nullptr;
    const BuildRecord* lines_end = nullptr;
    std::uint64_t newest = 0;  // DateKey of the last entry's newest
    for (;;) {
        if (lines % 100 == 0) {
            if (DrainKeys(KeyEsc)) {
                *role = WritingIndex;
                return kCanceled;
            }
            ShowBuildProgress(remaining, expected.Size, &progress);
        }
        // The next line: from the block at hand, or from the next block
        // that has one.
        bool over = false;
        while (line == lines_end) {
            if (block) {
                over = block->End != BlockEnd::Next;
                reader.Release(block);
                block = nullptr;
                if (over) break;
            }
            block = reader.Next();
            if (block->End == BlockEnd::Error) {
                *role = ReadingData;
                return static_cast<std::uint16_t>(DosCallStatus(block->Error));
            }
            // A block's first line begins where the line before ended,
            // unless the file changed meanwhile: the data ends there.
            if (block->Count > 0 && block->First != position) {
                over = true;
                break;
            }
            line = block->Lines;
            lines_end = line + block->Count;
        }
        if (over) break;
        const BuildRecord r = *line++;
        // Offsets hold 32 bits: a list beyond 4 GiB ends there, every
        // offset kept exact.
        if (r.Bytes > UINT32_MAX - position) break;
        const std::uint32_t length = r.Bytes - r.EndBytes;
        remaining = length < remaining ? remaining - length : 0;
        DirEntry* last = LastDirectory;
        bool same = last != nullptr;
        if (r.NewName) {
            const char* text = block->Buf + (position - block->BufAt);
            named.PrefixLength = 0;
            ParseBuildLine(LineView{text, length < kMaxListLine ? static_cast<int>(length) : kMaxListLine, 0, 0},
                           &named);
            same = last && !std::strcmp(last->Name, named.Directory);
        }
        if (!CountInDirectory(last, same, r.NewName ? named.Directory : nullptr, r.Date, position, &newest)) {
            *role = ReadingData;
            return kNoMemory;
        }
        position += r.Bytes;
        ++lines;
    }
    if (!FirstDirectory) {
        *role = ReadingData;
        return kEmptyData;
    }
    return 0;
}

}  // namespace archive
