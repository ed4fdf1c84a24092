// Reads answer lines from standard input and prints, for each, the whole number it holds
// or "invalid".
#include <iostream>
#include <string>

#include "answers.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto number = kestrune::readwholenumber(line);
        if (!number) {
            std::cout << "invalid\n";
        } else if (number->digits.empty()) {
            std::cout << "0\n";
        } else {
            std::cout << (number->negative ? "-" : "") << number->digits << '\n';
        }
    }
}
