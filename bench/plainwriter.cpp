// The reference writer: pushes a number of bytes into standard output from a buffer
// filled once, in blocks of a fixed size, optionally after enlarging the pipe it writes
// into. Nothing that writes with plain write calls can feed a pipe faster.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: plainwriter BYTES [BLOCK [PIPESIZE]]\n", stderr);
        return 2;
    }
    unsigned long long left = std::strtoull(argv[1], nullptr, 10);
    const std::size_t block = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1U << 17;
    if (argc > 3 && fcntl(STDOUT_FILENO, F_SETPIPE_SZ, std::atoi(argv[3])) < 0) {
        std::perror("plainwriter: F_SETPIPE_SZ");
        return 1;
    }
    std::vector<char> buffer(block);
    for (std::size_t i = 0; i < block; ++i) {
        buffer[i] = i % 11 == 10 ? '\n' : static_cast<char>('a' + i % 26);
    }
    while (left > 0) {
        const std::size_t size = left < block ? static_cast<std::size_t>(left) : block;
        const ssize_t written = write(STDOUT_FILENO, buffer.data(), size);
        if (written <= 0) {
            std::perror("plainwriter");
            return 1;
        }
        left -= static_cast<unsigned long long>(written);
    }
    return 0;
}
