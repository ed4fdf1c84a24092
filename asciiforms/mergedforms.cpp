// The classes' forms merged into byte order.
//
// Classes with the same text before the letters are one stream: for each word in the
// listing's order, their forms in the order of their texts after it. Streams with different
// texts before are merged by a heap on their next forms. Where a stream's whole next block
// comes before every other stream's next form (as it does whenever the streams do not
// overlap, the common case), the block goes out whole; otherwise one form at a time.
#include "mergedforms.h"

#include <algorithm>
#include <map>

#include "shape.h"

namespace kestrune {
namespace {

// The classes that share the text before the letters, their texts after it in byte order.
struct formgroup {
    std::string before;
    std::vector<std::string> afters;
    std::size_t lastletters = 0;  // the letters that a block runs through, the last ones
    std::size_t linebytes = 0;    // the bytes of one word's lines, a line feed each
};

struct formstream {
    const formgroup* group;
    std::string word;  // the free letters of the next form
    std::size_t at;    // the index of its text after the letters
    std::string next;  // the next form
};

std::vector<formgroup> groupsof(const std::vector<formclass>& classes, std::size_t freeletters,
                                std::size_t blockbudget) {
    std::map<std::string, std::vector<std::string>> bybefore;
    for (const formclass& c : classes) {
        bybefore[c.before].push_back(c.after);
    }
    std::vector<formgroup> groups;
    for (auto& [before, afters] : bybefore) {
        formgroup g{before, std::move(afters)};
        std::ranges::sort(g.afters);
        for (const std::string& after : g.afters) {
            g.linebytes += before.size() + freeletters + after.size() + 1;
        }
        // As many of the last letters as keep a block within the budget.
        std::size_t blockbytes = g.linebytes;
        while (g.lastletters < freeletters && blockbytes * alphabetsize <= blockbudget) {
            blockbytes *= alphabetsize;
            ++g.lastletters;
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

void setnext(formstream& s) {
    s.next = s.group->before;
    s.next += s.word;
    s.next += s.group->afters[s.at];
}

// Whether the stream stands at the first form of a block.
bool atblockstart(const formstream& s) {
    const std::size_t fixed = s.word.size() - s.group->lastletters;
    return s.at == 0 && std::all_of(s.word.begin() + static_cast<std::ptrdiff_t>(fixed),
                                    s.word.end(), [](char c) { return c == firstletter; });
}

std::string lastofblock(const formstream& s) {
    const std::size_t fixed = s.word.size() - s.group->lastletters;
    return s.group->before + s.word.substr(0, fixed) +
           std::string(s.group->lastletters, lastletter) + s.group->afters.back();
}

// The lines of a block, laid out once for a stream and patched with the letters before the
// last ones for each block after.
struct blockmaker {
    const formgroup* laidoutfor = nullptr;
    std::string lines;
};

const std::string& blockof(blockmaker& maker, const formstream& s) {
    const formgroup& g = *s.group;
    const std::size_t fixed = s.word.size() - g.lastletters;
    if (maker.laidoutfor != &g) {
        maker.laidoutfor = &g;
        maker.lines.clear();
        std::string word = s.word;
        do {
            for (const std::string& after : g.afters) {
                maker.lines += g.before;
                maker.lines += word;
                maker.lines += after;
                maker.lines += '\n';
            }
        } while (nextword(word.data() + fixed, g.lastletters));
        return maker.lines;
    }
    std::size_t line = 0;
    std::size_t inword = 0;
    while (line < maker.lines.size()) {
        maker.lines.replace(line + g.before.size(), fixed, s.word, 0, fixed);
        line += g.before.size() + s.word.size() + g.afters[inword].size() + 1;
        inword = inword + 1 == g.afters.size() ? 0 : inword + 1;
    }
    return maker.lines;
}

// Moves the stream past its next form, or past its block; false after its last.
bool stepform(formstream& s) {
    if (++s.at < s.group->afters.size()) {
        setnext(s);
        return true;
    }
    s.at = 0;
    if (!nextword(s.word.data(), s.word.size())) {
        return false;
    }
    setnext(s);
    return true;
}

bool stepblock(formstream& s) {
    const std::size_t fixed = s.word.size() - s.group->lastletters;
    if (!nextword(s.word.data(), fixed)) {
        return false;
    }
    setnext(s);
    return true;
}

// The heap keeps the stream with the smallest next form first.
bool later(const formstream& a, const formstream& b) { return a.next > b.next; }

}  // namespace

bool nextword(char* letters, std::size_t count) {
    for (std::size_t i = count; i > 0; --i) {
        if (letters[i - 1] != lastletter) {
            ++letters[i - 1];
            return true;
        }
        letters[i - 1] = firstletter;
    }
    return false;
}

void mergeforms(const std::vector<formclass>& classes, std::size_t freeletters,
                std::size_t blockbudget, const formsink& take) {
    const std::vector<formgroup> groups = groupsof(classes, freeletters, blockbudget);
    std::vector<formstream> heap;
    for (const formgroup& g : groups) {
        formstream s{&g, std::string(freeletters, firstletter), 0, {}};
        setnext(s);
        heap.push_back(std::move(s));
    }
    std::ranges::make_heap(heap, later);
    blockmaker maker;
    std::string pending;  // single forms, gathered into a block of their own
    while (!heap.empty()) {
        std::ranges::pop_heap(heap, later);
        formstream& s = heap.back();
        const bool others = heap.size() > 1;
        bool more = false;
        if (atblockstart(s) && (!others || lastofblock(s) <= heap.front().next)) {
            if (!pending.empty()) {
                take(pending);
                pending.clear();
            }
            take(blockof(maker, s));
            more = stepblock(s);
        } else {
            pending += s.next;
            pending += '\n';
            if (pending.size() >= blockbudget) {
                take(pending);
                pending.clear();
            }
            more = stepform(s);
        }
        if (more) {
            std::ranges::push_heap(heap, later);
        } else {
            heap.pop_back();
        }
    }
    if (!pending.empty()) {
        take(pending);
    }
}

formsize sizeofforms(const std::vector<formclass>& classes, std::size_t freeletters) {
    std::uint64_t linebytes = 0;
    for (const formclass& c : classes) {
        linebytes += c.before.size() + freeletters + c.after.size() + 1;
    }
    const std::string each = powerof26(freeletters);
    return {multiplyadd(each, classes.size(), 0), multiplyadd(each, linebytes, 0)};
}

}  // namespace kestrune
