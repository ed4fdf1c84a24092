// Reading the dialogue's answers.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "domainword.h"

namespace kestrune {

// The three answers of one dialogue.
struct answers {
    std::string domain;
    wholenumber numbs;
    wholenumber flag;
};

// Reads an answer line as a base-10 whole number: optional white space, an optional ASCII
// sign, decimal digits of any script (single underscores may stand between them), optional
// white space. Returns nothing for any other text, or text that is not valid UTF-8.
std::optional<wholenumber> readwholenumber(std::string_view text);

// Where the answers come from: a descriptor, and what has been read of it but not used.
struct answerinput {
    int fd;
    std::string pending;
    std::size_t scanned = 0;
    bool ended = false;
};

// Whoever else is told of the questions: once a prompt has gone to standard output, asked()
// is given it as a person may be shown it (anything that came from input escaped) and the
// bytes already read from the input that no answer has used yet; once an answer's line has
// been read, answered() is told whether a line feed ended it and how long it is, less the
// line feed. outshown: standard output is read by a person, and its third prompt shows the
// keyword escaped too.
struct asker {
    void (*asked)(std::string_view shown, std::size_t buffered) = nullptr;
    void (*answered)(bool linefeed, std::size_t length) = nullptr;
    bool outshown = false;
};

// Asks the three questions on out and reads the answers from in. A seekable input is left
// just past the third answer's line. Throws invalidanswer, endofinput, readfailed,
// writefailed or interruption.
answers askanswers(answerinput& in, int out, const asker& person = {});

// The third prompt, which echoes the keyword as typed; as shown on standard error, with the
// keyword escaped; and the bytes that the three prompts put on standard output.
std::string positionprompt(std::string_view domain);
std::string shownpositionprompt(std::string_view domain);
std::size_t promptbytes(std::string_view domain);

struct invalidanswer : std::exception {
    explicit invalidanswer(std::string answer) : text(std::move(answer)) {}
    [[nodiscard]] const char* what() const noexcept override { return "invalid answer"; }
    std::string text;
};

struct endofinput : std::exception {
    [[nodiscard]] const char* what() const noexcept override { return "end of input"; }
};

struct readfailed : std::system_error {
    using std::system_error::system_error;
};

}  // namespace kestrune
