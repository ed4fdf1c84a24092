// The floor of a start-up: a C++ program linked with ICU, as kestrune is, that reads the
// answers and writes the 26 names of "shop" and one letter, and nothing more.
#include <unicode/uchar.h>
#include <unistd.h>

#include <array>
#include <string>

int main() {
    std::array<char, 4096> answers{};
    while (read(STDIN_FILENO, answers.data(), answers.size()) > 0) {
    }
    std::string names;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        // One call into ICU, so that its library is loaded and used as kestrune uses it.
        names += u_isalpha(static_cast<UChar32>(letter)) != 0 ? "shop" : "";
        names += letter;
        names += '\n';
    }
    return write(STDOUT_FILENO, names.data(), names.size()) < 0 ? 1 : 0;
}
