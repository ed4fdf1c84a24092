#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "domainword.h"
#include "signals.h"

namespace kestrune {
namespace {

// Lists the pattern into an in-memory file, in blocks of at most blocklimit bytes and write
// calls of at most callbytes, and returns what was written.
std::string listing(const slotpattern& li, std::size_t blocklimit = blockbytes,
                    std::size_t callbytes = SIZE_MAX) {
    const int fd = memfd_create("listing", 0);
    EXPECT_GE(fd, 0);
    listdomainwords(li, output{fd, false, callbytes}, blocklimit);
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(size), '\0');
    EXPECT_EQ(pread(fd, text.data(), text.size(), 0), size);
    close(fd);
    return text;
}

// The listing as an independent model computes it: combination k of the pattern read off
// the mixed-radix digits of k, and a break before every thousandth.
std::string modellisting(const slotpattern& li) {
    std::size_t total = 1;
    for (std::size_t s = 0; s < li.size(); ++s) {
        total *= li[s].size();
    }
    std::string text;
    for (std::size_t k = 0; k < total; ++k) {
        if ((k + 1) % 1000 == 0) {
            text += '\n';
        }
        std::string name;
        std::size_t rest = k;
        for (std::size_t s = li.size(); s-- > 0;) {
            name.insert(0, li[s][rest % li[s].size()]);
            rest /= li[s].size();
        }
        if (!name.empty()) {
            text += name + '\n';
        }
    }
    return text;
}

wholenumber count(unsigned n) { return wholenumber{false, n == 0 ? "" : std::to_string(n)}; }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> all;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        all.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return all;
}

TEST(ListDomainWords, PutsGroupBreaksBeforeEveryThousandthName) {
    const std::string text = listing(getdomainword("ab", count(3), count(1)));
    const std::vector<std::string> all = lines(text);
    ASSERT_EQ(all.size(), 17576U + 17U);
    EXPECT_EQ(all.front(), "aaaab");
    EXPECT_EQ(all[998], "bmkab");
    EXPECT_EQ(all[999], "");
    EXPECT_EQ(all[1000], "bmlab");
    EXPECT_EQ(all[1999], "cywab");
    EXPECT_EQ(all[2000], "");
    EXPECT_EQ(all[2001], "cyxab");
    EXPECT_EQ(all.back(), "zzzab");
    EXPECT_EQ(text.back(), '\n');

    const std::vector<std::string> head = lines(listing(getdomainword("ab", count(3), count(0))));
    EXPECT_EQ(head[999], "");
    EXPECT_EQ(head[1000], "abbml");
}

TEST(ListDomainWords, ListsSmallPatternsWhole) {
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c) {
        letters += std::string("shop") + c + '\n';
    }
    EXPECT_EQ(listing(getdomainword("shop", count(1), count(0))), letters);
    EXPECT_EQ(listing(getdomainword("shop", count(2), count(2))), "shop\n");
    EXPECT_EQ(listing(getdomainword("shop", count(0), count(1))), "shop\n");
    EXPECT_EQ(listing(getdomainword("", count(0), count(0))), "");
    EXPECT_EQ(listing(slotpattern{}), "");
    const std::vector<std::string> two = lines(listing(getdomainword("", count(2), count(1))));
    ASSERT_EQ(two.size(), 676U);
    EXPECT_EQ(two.front(), "aa");
    EXPECT_EQ(two.back(), "zz");
}

// The block path against the model for every shape, with blocks of every size from one
// line up, so that group breaks fall inside blocks, on their first line and on their last.
// One-line blocks and seven-byte calls meet every edge there is within three letters (17,576
// names: group breaks on every kind of edge); four letters take only the larger sizes.
TEST(ListDomainWords, MatchesTheModelForEveryShapeAndBlockSize) {
    const std::vector<std::string> keywords = {"", "shop", "\u4e2d\u6587\u57df\u540d",
                                               std::string("x\xff\xe4\xb8\0y", 6)};
    for (const std::string& key : keywords) {
        for (unsigned letters = 0; letters <= 4; ++letters) {
            for (unsigned flag = 0; flag <= 2; ++flag) {
                const slotpattern li = getdomainword(key, count(letters), count(flag));
                const std::string expected = modellisting(li);
                const bool small = letters <= 3;
                for (const std::size_t limit :
                     {blockbytes, std::size_t{1}, std::size_t{4000}, std::size_t{100000}}) {
                    if (limit == 1 && !small) {
                        continue;
                    }
                    ASSERT_EQ(listing(li, limit), expected)
                        << "keyword of " << key.size() << " bytes, " << letters
                        << " letters, position " << flag << ", blocks of " << limit;
                }
                // Write calls that end mid-line, mid-piece and on piece edges.
                for (const std::size_t calls : {pipecallbytes, std::size_t{4096}, std::size_t{7}}) {
                    if (calls == 7 && !small) {
                        continue;
                    }
                    ASSERT_EQ(listing(li, blockbytes, calls), expected)
                        << "keyword of " << key.size() << " bytes, " << letters
                        << " letters, position " << flag << ", calls of " << calls;
                }
            }
        }
    }
}

// Patterns of other shapes: slots whose alternatives differ in length take the plain path,
// and slots of ten alternatives put group breaks on the very edges of blocks.
TEST(ListDomainWords, MatchesTheModelForOtherPatterns) {
    const slot digits = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    const std::vector<slotpattern> patterns = {
        patternof({digits, digits, digits, digits}),
        patternof({{"k"}, digits, {"\u4e2d", "\u6587"}, digits, digits}),
        patternof({{"a", "bb", "\u4e2d"}, digits, digits, digits}),
        patternof({{"", "x"}, digits, digits, digits}),
        patternof({{""}}),
    };
    for (const slotpattern& li : patterns) {
        const std::string expected = modellisting(li);
        for (const std::size_t limit : {blockbytes, std::size_t{1}, std::size_t{60}}) {
            ASSERT_EQ(listing(li, limit), expected) << li.size() << " slots, blocks of " << limit;
            ASSERT_EQ(listing(li, limit, 7), expected) << li.size() << " slots, calls of 7";
        }
    }
}

TEST(ListDomainWords, ReportsAFailedWriteWithItsReason) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    signal(SIGPIPE, SIG_IGN);
    try {
        listdomainwords(getdomainword("shop", count(2), count(0)), openoutput(ends[1]));
        FAIL() << "a write into a closed pipe went unnoticed";
    } catch (const writefailed& e) {
        EXPECT_EQ(e.code().value(), EPIPE);
    }
    close(ends[1]);
    EXPECT_THROW(listdomainwords(getdomainword("shop", count(1), count(0)), openoutput(ends[1])),
                 writefailed);
}

extern "C" void markinterrupted(int /*signal*/) { endingsignal = SIGINT; }

// Whether the thread waits in a write call: the kernel shows the call it waits in.
bool waitsinwrite(pid_t thread) {
    std::ifstream state("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long call = -1;
    return state >> call && (call == SYS_write || call == SYS_writev);
}

// Into a pipe of one page, every write stops mid-line. An interrupt that breaks off the next
// write before it has written anything must still see that line finished.
TEST(ListDomainWords, FinishesTheLineAnInterruptedWriteLeftOpen) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    struct sigaction action {};
    action.sa_handler = markinterrupted;  // no SA_RESTART, as kestrune sets it up
    sigemptyset(&action.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved), 0);

    const pthread_t writer = pthread_self();
    const pid_t writerid = gettid();
    std::string received;
    std::thread reader([&] {
        while (!waitsinwrite(writerid)) {  // the pipe is full
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pthread_kill(writer, SIGUSR1);
        while (endingsignal == 0) {  // the write has been broken off
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::array<char, 4096> buffer{};
        for (ssize_t n = 0; (n = read(ends[0], buffer.data(), buffer.size())) > 0;) {
            received.append(buffer.data(), static_cast<std::size_t>(n));
        }
    });
    const slotpattern li = getdomainword("shop", count(4), count(0));
    EXPECT_THROW(listdomainwords(li, output{ends[1], false, SIZE_MAX}), interruption);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    endingsignal = 0;
    sigaction(SIGUSR1, &saved, nullptr);

    const std::size_t wholelines = (4096 / 9 + 1) * 9;  // "shopabcd\n" is 9 bytes long
    EXPECT_EQ(received, modellisting(li).substr(0, wholelines));
}

}  // namespace
}  // namespace kestrune
