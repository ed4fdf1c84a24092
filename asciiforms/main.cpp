// kestrune-ascii KEYWORD LETTERS POSITION: the ASCII form of every name of kestrune's
// listing for these three answers that a registry takes as a label, one a line, in byte
// order (LC_ALL=C sort order): the A-label of a name with characters beyond ASCII, the name as
// DNS maps it for one without. Names that are no label are left out, and standard error says
// how many and why, as kestrune's advice says it. The answers are read as kestrune reads them
// and fail as they fail there, with status 1.
//
// Where every name is a label and the letters change nothing of the name but themselves, every
// form is a fixed text, the letters and another fixed text, in the listing's own order: those
// are written straight away, at the pace of a listing. Otherwise each name is judged alone, and
// the forms are sorted.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"
#include "descriptors.h"
#include "domainadvice.h"
#include "domainword.h"
#include "labelcount.h"
#include "labelrules.h"
#include "said.h"
#include "shape.h"

namespace {

using namespace kestrune;

constexpr int failurestatus = 1;
constexpr int usagestatus = 2;
// Listings of up to this many letters are judged name by name whatever the keyword: few
// enough to be quick, and a keyword at the tail may make "xn--" with them.
constexpr std::size_t judgedletters = 2;

int report(const std::string& message) {
    (void)writemessage(STDERR_FILENO, "kestrune-ascii: " + message + "\n");
    return failurestatus;
}

// Every form is `before`, the letters, then `after`.
struct fixedforms {
    std::string before;
    std::string after;
};

bool formfits(const fixedforms& forms, std::string_view keyword, const std::string& letters,
              bool keywordfirst) {
    const labelverdict verdict = judgelabel(withletters(keyword, letters, keywordfirst));
    return verdict.valid() && verdict.ascii == forms.before + letters + forms.after;
}

// The fixed texts, where every name is a label and the letters change nothing but themselves.
// They are read off the first and the last names' forms, then tried with every letter beside
// the keyword, the only one that can join a character of it, the other letters all "a" and
// all "z".
std::optional<fixedforms> fixedformsof(std::string_view keyword, std::size_t letters,
                                       bool keywordfirst, const labelcounts& counts) {
    if (letters <= judgedletters || !counts.invalid || !counts.invalid->zero()) {
        return std::nullopt;
    }
    const std::string& first = counts.firstverdict.ascii;
    const std::string& last = counts.lastverdict.ascii;
    if (first.size() != last.size() || first.size() < letters) {
        return std::nullopt;
    }
    const auto differ = std::ranges::mismatch(first, last);
    const auto at = static_cast<std::size_t>(differ.in1 - first.begin());
    const std::size_t aftersize = first.size() - std::min(first.size(), at + letters);
    fixedforms forms{first.substr(0, at), first.substr(first.size() - aftersize)};
    if (at + letters + aftersize != first.size() ||
        first.substr(at, letters) != std::string(letters, firstletter) ||
        last.substr(at, letters) != std::string(letters, lastletter)) {
        return std::nullopt;
    }
    for (const char rest : {firstletter, lastletter}) {
        for (char beside = firstletter; beside <= lastletter; ++beside) {
            std::string tried(letters, rest);
            (keywordfirst ? tried.front() : tried.back()) = beside;
            if (!formfits(forms, keyword, tried, keywordfirst)) {
                return std::nullopt;
            }
        }
    }
    return forms;
}

// Moves the letters to the next word in alphabetical order; returns false after the last.
bool nextletters(char* letters, std::size_t count) {
    for (std::size_t i = count; i > 0; --i) {
        if (letters[i - 1] != lastletter) {
            ++letters[i - 1];
            return true;
        }
        letters[i - 1] = firstletter;
    }
    return false;
}

// Writes before + letters + after for every word of the letters, in order. A block holds the
// lines of every last three letters, aaa to zzz, and only the letters before them are patched
// in from one block to the next, as the listing's own fast path does.
void writefixed(const fixedforms& forms, std::size_t letters) {
    constexpr std::size_t fastletters = judgedletters + 1;
    const std::size_t slow = letters - fastletters;
    const std::string first = forms.before + std::string(letters, firstletter) + forms.after + "\n";
    std::string block;
    std::string last(fastletters, firstletter);
    do {
        block += first;
        block.replace(block.size() - first.size() + forms.before.size() + slow, fastletters, last);
    } while (nextletters(last.data(), fastletters));
    std::string slowletters(slow, firstletter);
    do {
        for (std::size_t line = 0; line < block.size(); line += first.size()) {
            block.replace(line + forms.before.size(), slow, slowletters);
        }
        writeoutput(STDOUT_FILENO, block);
    } while (nextletters(slowletters.data(), slow));
}

// Judges every name alone, and writes the forms of those that are labels, sorted.
void writejudged(std::string_view keyword, std::size_t letters, bool keywordfirst) {
    std::vector<std::string> forms;
    std::string word(letters, firstletter);
    do {
        labelverdict verdict = judgelabel(withletters(keyword, word, keywordfirst));
        if (verdict.valid()) {
            forms.push_back(std::move(verdict.ascii));
        }
    } while (nextletters(word.data(), letters));
    std::ranges::sort(forms);
    std::string block;
    for (const std::string& form : forms) {
        block += form;
        block += '\n';
        if (block.size() >= blockbytes) {
            writeoutput(STDOUT_FILENO, block);
            block.clear();
        }
    }
    writeoutput(STDOUT_FILENO, block);
}

// What the advice says of names that are no label, on one line.
void tellleftout(const labelcounts& counts, const fields& advice) {
    if (counts.invalid && counts.invalid->zero()) {
        return;
    }
    std::string told = counts.invalid
                           ? "kestrune-ascii: 不是标签的 " +
                                 groupthousands(decimalof(*counts.invalid)) + " 个名称不在输出中："
                           : std::string("kestrune-ascii: 不是标签的名称不在输出中：");
    for (const std::string& field : advice) {
        told += field;
    }
    (void)writemessage(STDERR_FILENO, told + "\n");
}

int listforms(std::string_view keyword, const wholenumber& numbs, const wholenumber& flag) {
    const slotpattern li = getdomainword(keyword, numbs, flag);
    const listingshape shape = shapeof(li);
    if (keyword.empty() && shape.letters == 0) {
        return 0;  // the listing is empty
    }
    const namesjudgement judged = judgenames(keyword, shape.letters, shape.keywordfirst);
    const labelcounts counts = judged.what == namesjudgement::counted
                                   ? judged.counts
                                   : countlabels(keyword, shape.letters, shape.keywordfirst);
    tellleftout(counts, domainadvice(judged));
    if (const auto forms = fixedformsof(keyword, shape.letters, shape.keywordfirst, counts)) {
        writefixed(*forms, shape.letters);
    } else if (!counts.valid || !counts.valid->zero()) {
        writejudged(keyword, shape.letters, shape.keywordfirst);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)std::signal(SIGPIPE, SIG_IGN);
    if (argc != 4) {
        (void)writemessage(STDERR_FILENO, "usage: kestrune-ascii KEYWORD LETTERS POSITION\n");
        return usagestatus;
    }
    const std::string_view keyword = argv[1];
    const std::optional<wholenumber> numbs = readwholenumber(argv[2]);
    const std::optional<wholenumber> flag = readwholenumber(argv[3]);
    if (!numbs || !flag) {
        return report("无效的整数: " + quoteanswer(numbs ? argv[3] : argv[2]));
    }
    try {
        (void)openoutput(STDOUT_FILENO);  // a pipe as large as kestrune makes it
        return listforms(keyword, *numbs, *flag);
    } catch (const writefailed& e) {
        return report("无法写入标准输出: " + e.code().message());
    } catch (const std::bad_alloc&) {
        return report("内存不足");
    }
}
