// kestrune-ascii KEYWORD LETTERS POSITION: the ASCII form of every name of kestrune's
// listing for these three answers that a registry takes as a label, one a line, in byte
// order (LC_ALL=C sort order): the A-label of a name with characters beyond ASCII, the name as
// DNS maps it for one without. Names that are no label are left out, and standard error says
// how many and why, as kestrune's advice says it. The answers are read as kestrune reads them
// and fail as they fail there, with status 1.
//
// The forms stream out as they are made, the first at once, in memory that the number of
// letters does not change (forms.h). Where standard error is a terminal and standard output
// is not, the person there is shown the size, the advice, the progress and how the run ended,
// as kestrune shows them; an ending signal ends the run on a whole line, with kestrune's
// statuses.
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "answers.h"
#include "asciisaid.h"
#include "descriptors.h"
#include "domainadvice.h"
#include "domainword.h"
#include "forms.h"
#include "labelcount.h"
#include "shape.h"
#include "signals.h"
#include "spilledsort.h"
#include "terminal.h"

namespace {

using namespace kestrune;

constexpr int failurestatus = 1;
constexpr int usagestatus = 2;

int report(std::string_view message) {
    const bool newline = makewayforreport();
    std::string told = newline ? "\n" : "";
    told += asciiname;
    told += message;
    told += '\n';
    (void)writemessage(STDERR_FILENO, told);
    return failurestatus;
}

void sayfields(const fields& told) {
    std::string line(asciiname);
    for (const std::string& field : told) {
        line += field;
    }
    (void)writemessage(STDERR_FILENO, line + "\n");
}

// What has gone out whole: the forms and the last of them, for the lines that tell of the run
// on the terminal; counted only where they are shown.
struct writtenforms {
    bool counted = false;
    std::uint64_t forms = 0;
    std::string last;
};
writtenforms written;

void tallywritten(std::string_view part) {
    if (!written.counted) {
        return;
    }
    const std::size_t end = part.rfind('\n');
    if (end == std::string_view::npos) {
        return;
    }
    written.forms += static_cast<std::uint64_t>(std::ranges::count(part, '\n'));
    const std::size_t start = part.rfind('\n', end == 0 ? 0 : end - 1);
    const std::size_t from = start == std::string_view::npos || start == end ? 0 : start + 1;
    written.last = part.substr(from, end - from);
}

// Writes a block of whole lines, acting on the signals' flags while it waits.
void writeforms(const output& out, std::string_view block) {
    const std::uint64_t before = listingbytes;
    iovec piece{const_cast<char*>(block.data()), block.size()};
    try {
        writepieces(out, &piece, 1);
    } catch (const interruption&) {
        tallywritten(block.substr(0, std::min<std::uint64_t>(listingbytes - before, block.size())));
        throw;
    }
    tallywritten(block);
}

// Between names judged alone: how far the listing has got, what the signals asked for, and
// the end of the run.
void lookatflags(std::uint64_t passed) {
    listingpassed(passed);
    checkflags();
    if (endingsignal != 0) {
        throw interruption();
    }
}

// The size of the output, where it is known before it is made.
listingsize outputsize(const formsplan& plan, const labelcounts& counts, std::size_t letters,
                       std::size_t namebytes) {
    switch (plan.how) {
        case formsplan::nothing:
            return listingsize{"0", "0"};
        case formsplan::merged: {
            const formsize size = sizeofforms(plan.classes, plan.freeletters);
            return listingsize{size.forms, size.bytes};
        }
        case formsplan::judged:
            break;
    }
    if (plan.inorder && counts.valid) {  // every name is its own form
        const std::string labels = decimalof(*counts.valid);
        return listingsize{labels, multiplyadd(labels, namebytes + 1, 0)};
    }
    return listingsize{powerof26(letters), ""};  // only the names to judge are known
}

int listforms(std::string_view keyword, const wholenumber& numbs, const wholenumber& flag) {
    const slotpattern li = getdomainword(keyword, numbs, flag);
    const listingshape shape = shapeof(li);
    if (keyword.empty() && shape.letters == 0) {
        return 0;  // the listing is empty
    }
    const namesjudgement judged = judgenames(keyword, shape.letters, shape.keywordfirst);
    const formsplan plan = planforms(keyword, shape.letters, shape.keywordfirst, judged);
    const fields leftout = leftoutfields(plan.leftout, shape.letters, domainadvice(judged));
    const bool shown = showslisting();
    if (shown) {
        written.counted = true;
        listingfacts facts;
        facts.keyword = quoteanswer(keyword);
        facts.shape = shape;
        facts.advice = leftout;
        facts.outputsize = outputsize(plan, judged.counts, shape.letters, shape.namebytes());
        // Forms of a size not known before, in the listing's order: the share done is that of
        // the names passed, where 64 bits count them.
        facts.progressinnames = plan.how == formsplan::judged && plan.inorder &&
                                facts.outputsize->bytes.empty() &&
                                exactvalue({1, shape.letters}).has_value();
        startlisting(facts);
    } else if (!leftout.empty()) {
        sayfields(leftout);
    }
    const output out = openoutput(STDOUT_FILENO);
    const auto take = [&out](std::string_view block) { writeforms(out, block); };
    if (plan.how == formsplan::merged) {
        mergeforms(plan.classes, plan.freeletters, blockbytes, take);
    } else if (plan.how == formsplan::judged) {
        const std::uint64_t labels =
            judgeforms(keyword, shape.letters, shape.keywordfirst, plan.inorder, take, lookatflags);
        const std::optional<std::uint64_t> names = exactvalue({1, shape.letters});
        if (!plan.leftout && names) {
            // On the terminal the end line gives the labels' count.
            if (!shown) {
                sayfields(judgedleftoutfields(*names, labels));
            }
        }
    }
    if (shown) {
        finishlisting(listingsize{std::to_string(written.forms), std::to_string(listingbytes)});
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe and a file-size limit must show up as a failed write, not as a silent
    // death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    if (argc != 4) {
        (void)writemessage(STDERR_FILENO, asciiusage);
        return usagestatus;
    }
    const std::string_view keyword = argv[1];
    const std::optional<wholenumber> numbs = readwholenumber(argv[2]);
    const std::optional<wholenumber> flag = readwholenumber(argv[3]);
    if (!numbs || !flag) {
        return report(asciinotnumber(numbs ? argv[3] : argv[2]));
    }
    takesignals();
    openterminal();
    try {
        return listforms(keyword, *numbs, *flag);
    } catch (const interruption&) {
        endinterrupted(asciiinterruptedfields(written.forms, written.last));
        endbysignal();
    } catch (const writefailed& e) {
        return report(asciiwritefailed(e.code().message()));
    } catch (const spillfailed& e) {
        return report(asciispillfailed(e.code().message()));
    } catch (const std::bad_alloc&) {
        return report(asciinomemory);
    }
}
