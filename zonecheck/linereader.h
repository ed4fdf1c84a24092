// The names read from standard input, one a line: each line that is a label handed on, each
// that is not told with its number, a line too long to be a label kept only in part (its
// length counted), and no more read than the reader has room for, so that memory stays flat
// whatever the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// The longest label DNS takes.
inline constexpr std::size_t longestlabel = 63;

// Whether a line is a label a registry may take: letters, digits and hyphens, neither first
// nor last a hyphen, 63 bytes at most.
bool isldhlabel(std::string_view line);

// What the reader hands its lines to.
class linetaker {
  public:
    // Whether another line may be taken now.
    [[nodiscard]] virtual bool roomforline() const = 0;
    virtual void label(std::string_view line) = 0;
    // A line that is no label: its number, its start (longestquotedline bytes at most) and
    // its whole length.
    virtual void notlabel(std::uint64_t number, std::string_view head, std::uint64_t length) = 0;

  protected:
    ~linetaker() = default;
};

struct linereader {
    int fd = 0;
    bool pollable = false;  // epoll can wait for it; a file is always ready
    bool watched = false;   // in the epoll set now
    bool ready = true;      // a read may be tried
    bool ended = false;
    std::vector<char> buffer;
    std::size_t begin = 0;  // the unread lines lie in [begin, end)
    std::size_t end = 0;
    bool partial = false;  // what is left there is the start of a line
    std::uint64_t line = 0;
    bool overlong = false;
    std::string overlonghead;
    std::uint64_t overlonglength = 0;
};

linereader readerfor(int fd);
// Hands on the whole lines read, as long as the taker has room.
void takelines(linereader& r, linetaker& taker);
// Whether a read is wanted: all read has been taken but for a line's start.
bool wantsread(const linereader& r, const linetaker& taker);
// Reads what the descriptor has and hands on its lines; throws inputfailed on a failed read.
void readlines(linereader& r, linetaker& taker);

}  // namespace kestrune
