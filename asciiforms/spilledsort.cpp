// Runs sorted in memory, spilled, merged.
#include "spilledsort.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrune {
namespace {

// What one spilled run is read through at a time.
constexpr std::size_t readbytes = std::size_t{64} << 10;

[[noreturn]] void fail(const char* what) {
    throw spillfailed(errno, std::generic_category(), what);
}

// An unnamed file in $TMPDIR (or /tmp): gone once it is closed, whatever ends the run.
int temporaryfile() {
    const char* dir = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): one thread
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        return fd;
    }
    // A file system without O_TMPFILE: a named file, unlinked at once.
    std::string name = folder + "/kestrune-ascii.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        fail("temporary file");
    }
    (void)::unlink(name.c_str());
    return fd;
}

void writeall(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = ENOSPC;
            }
            fail("temporary file");
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// A run on file, read a buffer at a time; `line` is its next line, without its line feed.
struct runreader {
    int fd;
    std::string buffer;
    std::size_t at = 0;
    std::string_view line;
};

// Moves to the next line; false at the run's end.
bool nextline(runreader& r) {
    for (;;) {
        const char* start = r.buffer.data() + r.at;
        const auto* end =
            static_cast<const char*>(std::memchr(start, '\n', r.buffer.size() - r.at));
        if (end != nullptr) {
            const auto length = static_cast<std::size_t>(end - start);
            r.line = std::string_view(start, length);
            r.at += length + 1;
            return true;
        }
        r.buffer.erase(0, r.at);
        r.at = 0;
        const std::size_t kept = r.buffer.size();
        r.buffer.resize(kept + readbytes);
        const ssize_t got = ::read(r.fd, r.buffer.data() + kept, readbytes);
        if (got < 0 && errno == EINTR) {
            r.buffer.resize(kept);
            continue;
        }
        if (got < 0) {
            fail("temporary file");
        }
        r.buffer.resize(kept + static_cast<std::size_t>(got));
        if (got == 0) {
            return false;  // every run ends with a line feed
        }
    }
}

// Calls between every linesbetweenlooks calls of this.
void countline(const spilledsort& s, std::size_t& sincelook) {
    if (++sincelook == linesbetweenlooks) {
        sincelook = 0;
        if (s.between) {
            s.between();
        }
    }
}

// The first `count` runs merged, in byte order, to take.
void mergeruns(const spilledsort& s, std::size_t count, const formsink& take,
               std::size_t blockbytes) {
    std::vector<runreader> readers;
    readers.reserve(count);
    for (std::size_t at = 0; at < count; ++at) {
        const int fd = s.spilled[at];
        if (::lseek(fd, 0, SEEK_SET) < 0) {
            fail("temporary file");
        }
        runreader r{fd, {}, 0, {}};
        if (nextline(r)) {
            readers.push_back(std::move(r));
        }
    }
    const auto later = [](const runreader& a, const runreader& b) { return a.line > b.line; };
    std::ranges::make_heap(readers, later);
    std::string block;
    std::size_t sincelook = 0;
    while (!readers.empty()) {
        countline(s, sincelook);
        std::ranges::pop_heap(readers, later);
        block += readers.back().line;
        block += '\n';
        if (block.size() >= blockbytes) {
            take(block);
            block.clear();
        }
        if (nextline(readers.back())) {
            std::ranges::push_heap(readers, later);
        } else {
            readers.pop_back();
        }
    }
    if (!block.empty()) {
        take(block);
    }
}

// The run in memory, sorted, handed to take.
void sortedrun(spilledsort& s, const formsink& take) {
    std::vector<std::string_view> lines;
    lines.reserve(s.starts.size());
    for (std::size_t i = 0; i < s.starts.size(); ++i) {
        const std::size_t end = i + 1 < s.starts.size() ? s.starts[i + 1] : s.run.size();
        lines.emplace_back(s.run.data() + s.starts[i], end - s.starts[i] - 1);
    }
    std::ranges::sort(lines);
    std::string block;
    std::size_t sincelook = 0;
    for (const std::string_view line : lines) {
        countline(s, sincelook);
        block += line;
        block += '\n';
        if (block.size() >= s.runbytes / 4) {
            take(block);
            block.clear();
        }
    }
    if (!block.empty()) {
        take(block);
    }
}

void spill(spilledsort& s) {
    const int fd = temporaryfile();
    s.spilled.push_back(fd);
    sortedrun(s, [fd](std::string_view block) { writeall(fd, block); });
    s.run.clear();
    s.starts.clear();
}

}  // namespace

spilledsort startsort(std::size_t runbytes, std::function<void()> between) {
    return spilledsort{runbytes, {}, {}, {}, std::move(between)};
}

void addline(spilledsort& s, std::string_view line) {
    // The index of a run's lines counts against its size, as the lines do.
    const std::size_t held = s.run.size() + s.starts.size() * (sizeof(std::uint64_t) * 3);
    if (!s.starts.empty() && held + line.size() > s.runbytes) {
        spill(s);
    }
    s.starts.push_back(s.run.size());
    s.run += line;
    s.run += '\n';
}

void sortedlines(spilledsort& s, const formsink& take) {
    if (s.spilled.empty()) {
        sortedrun(s, take);  // it all fitted in one run
        s.run.clear();
        s.starts.clear();
        return;
    }
    try {
        if (!s.starts.empty()) {
            spill(s);
        }
        std::string().swap(s.run);
        std::vector<std::uint64_t>().swap(s.starts);
        const std::size_t blockbytes = std::max<std::size_t>(s.runbytes / 4, 1);
        // Merged a few at a time into longer runs, until few enough are left to merge at once:
        // the longer run goes last, and the runs it holds are closed once it is whole.
        while (s.spilled.size() > mergedruns) {
            const int fd = temporaryfile();
            s.spilled.push_back(fd);
            mergeruns(
                s, mergedruns, [fd](std::string_view block) { writeall(fd, block); }, blockbytes);
            std::for_each_n(s.spilled.begin(), mergedruns, [](int run) { (void)::close(run); });
            s.spilled.erase(s.spilled.begin(), s.spilled.begin() + mergedruns);
        }
        mergeruns(s, s.spilled.size(), take, blockbytes);
    } catch (...) {
        closesort(s);
        throw;
    }
    closesort(s);
}

void closesort(spilledsort& s) {
    for (const int fd : s.spilled) {
        (void)::close(fd);
    }
    s.spilled.clear();
}

}  // namespace kestrune
