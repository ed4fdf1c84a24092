// kestrune-check [--all] [--rate N] [--server ADDRESS[:PORT]]... TLD: asks the TLD's own name
// servers about every name read on standard input, one a line, and writes the names that are
// not in the zone (or, with --all, every name and its verdict) in input order.
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "asking.h"
#include "bootstrap.h"
#include "bootstrapfetch.h"
#include "checksaid.h"
#include "descriptors.h"
#include "labelrules.h"
#include "servers.h"
#include "signals.h"
#include "terminal.h"

namespace {

using namespace kestrune;

// The exit statuses. 3 and 4 are for runs that went to their end, with names left undecided or
// lines that were no labels; 5 is also given for a TLD that the bootstrap file does not list.
constexpr int donestatus = 0;
constexpr int failurestatus = 1;
constexpr int usagestatus = 2;
constexpr int unknownstatus = 3;
constexpr int notlabelstatus = 4;
constexpr int refusedstatus = 5;
// The queries a second asked of the servers in all unless --rate says otherwise: half of the
// 200 answers a second that NSD's response rate limiting gives one network by default.
constexpr std::uint64_t defaultrate = 100;

// Gives back the status it was handed, so that a caller can report and end in one return
// statement.
int report(const std::string& message, int status) {
    (void)writemessage(STDERR_FILENO, "kestrune-check: " + message + "\n");
    return status;
}

void outofmemory() {
    (void)writemessage(STDERR_FILENO, "kestrune-check: " + nomemorytext() + "\n");
    ::_exit(failurestatus);
}

struct options {
    checkrun run;
    std::string bootstrapfile;
    // The operand as it was typed, kept for the reports; run.tld gets the form that judgelabel
    // returns.
    std::string tldgiven;
    bool help = false;
    bool version = false;
};

// The whole text has to be one decimal number that fits 64 bits: "100" and "0" are taken, while
// "", "-5", "10x" and "18446744073709551616" give nothing.
std::optional<std::uint64_t> readrate(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Reads the options; returns the report of a usage fault, or nothing.
std::optional<std::string> readoptions(int argc, char** argv, options& given) {
    given.run.rate = defaultrate;
    std::vector<std::string_view> operands;
    bool optionsend = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // A lone "-" counts as an operand, and so does everything after "--", whatever it starts
        // with.
        if (optionsend || arg == "-" || !arg.starts_with('-')) {
            operands.push_back(arg);
            continue;
        }
        std::optional<std::string_view> value;
        // "--rate=50" becomes the option "--rate" and the value "50". "--rate=" has an empty value
        // rather than none, so the next argument is not taken in its place.
        if (const std::size_t equals = arg.find('=');
            arg.starts_with("--") && equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        }
        const bool takesvalue = arg == "--rate" || arg == "--server" || arg == "--rdap-rate" ||
                                arg == "--bootstrap" || arg == "--cacert";
        if (takesvalue && !value) {
            if (i + 1 >= argc) {
                return badoptiontext(arg);
            }
            // The next argument is the value whatever it looks like: in "--server --all", "--all"
            // goes to readserver and is not read as an option.
            value = argv[++i];
        } else if (!takesvalue && value) {
            // The argument as typed, since arg has lost its "=" and value by now.
            return badoptiontext(argv[i]);
        }
        if (arg == "--") {
            optionsend = true;
        } else if (arg == "--help") {
            given.help = true;
        } else if (arg == "--version") {
            given.version = true;
        } else if (arg == "--all") {
            given.run.all = true;
        } else if (arg == "--rate") {
            const std::optional<std::uint64_t> rate = readrate(*value);
            if (!rate) {
                return badratetext(*value);
            }
            given.run.rate = *rate;
        } else if (arg == "--rdap") {
            given.run.registry = true;
        } else if (arg == "--rdap-rate") {
            const std::optional<std::uint64_t> rate = readrate(*value);
            if (!rate) {
                return badrdapratetext(*value);
            }
            given.run.registryrate = *rate;
        } else if (arg == "--bootstrap") {
            given.bootstrapfile = *value;
        } else if (arg == "--cacert") {
            given.run.registrysetup.cacert = *value;
        } else if (arg == "--server") {
            std::optional<serveraddress> server = readserver(*value);
            if (!server) {
                return badservertext(*value);
            }
            given.run.servers.push_back(std::move(*server));
        } else {
            return badoptiontext(arg);
        }
    }
    // Decided before the operands are looked at, so that --help needs no TLD. A bad option
    // anywhere on the line has been reported from the loop already.
    if (given.help || given.version) {
        return std::nullopt;
    }
    // Checked after the loop, so that --rdap may also come after the options that depend on it.
    if (!given.run.registry &&
        (given.run.registrysetup.cacert.size() + given.bootstrapfile.size() > 0 ||
         given.run.registryrate != 1)) {
        return withoutrdaptext();
    }
    if (operands.empty()) {
        return notldtext();
    }
    if (operands.size() > 1) {
        return manytldstext(operands.size());
    }
    given.tldgiven = operands.front();
    // A view into given.tldgiven, which must not change until judgelabel is done with it.
    std::string_view tld = given.tldgiven;
    // One dot goes at the most: "." leaves an empty name, which is refused below, and ".com."
    // leaves "com." for judgelabel to decide on.
    if (tld.starts_with('.')) {
        tld.remove_prefix(1);  // ".com" is taken for "com"
    } else if (tld.ends_with('.') && tld.size() > 1) {
        tld.remove_suffix(1);  // and so is "com.", as DNS writes it
    }
    const labelverdict judged = judgelabel(tld);
    if (tld.empty() || !judged.valid() || judged.ascii.empty()) {
        return badtldtext(given.tldgiven);
    }
    given.run.tld = judged.ascii;
    return std::nullopt;
}

int statusof(const checktallies& tallies) {
    // Undecided names outweigh lines that were no labels: with one of each the status is 3, not 4.
    if (tallies.unknown > 0) {
        return unknownstatus;
    }
    return tallies.notlabels > 0 ? notlabelstatus : donestatus;
}

// The tallies are written first, as nothing here runs after endbysignal. Callers stopped before
// any name was asked about pass empty tallies.
[[noreturn]] void endinterrupted(const checktallies& tallies) {
    (void)writemessage(STDERR_FILENO, talliesline(tallies, true));
    endbysignal();
}

// The TLD's RDAP base URL from IANA's bootstrap file; or the status the run ends with.
std::optional<int> findregistry(checkrun& run, const std::string& file) {
    const gotbootstrap got = getbootstrap(bootstrapfromenvironment(file, run.registrysetup));
    if (got.interrupted) {
        endinterrupted({});
    }
    if (!got.fault.empty()) {
        return report(nobootstraptext(got.fault), failurestatus);
    }
    const readbootstrap read = parsebootstrap(got.text);
    if (read.fault != bootstrapfault::none) {
        // The parser's faults in the terms that bootstrapproblemwords takes; a fault other than
        // toolarge and notjson is told as noservices.
        const bootstrapproblem problem =
            read.fault == bootstrapfault::toolarge  ? bootstrapproblem::toolarge
            : read.fault == bootstrapfault::notjson ? bootstrapproblem::notjson
                                                    : bootstrapproblem::noservices;
        return report(nobootstraptext(bootstrapproblemwords(problem)), failurestatus);
    }
    const std::span<const std::string> bases = basesfor(read.file, run.tld);
    // The file was read well and has no base for this TLD, hence refusedstatus and not
    // failurestatus.
    if (bases.empty()) {
        return report(notinbootstraptext(run.tld), refusedstatus);
    }
    run.registrybase = bases.front();
    return std::nullopt;
}

int check(checkrun& run, const std::string& bootstrapfile) {
    // The registry comes first, so that a TLD without an RDAP base ends the run before any name
    // server is looked up or asked.
    if (run.registry) {
        if (const std::optional<int> status = findregistry(run, bootstrapfile)) {
            return *status;
        }
    }
    // Servers given with --server stand in for the TLD's own, and no lookup is made then.
    if (run.servers.empty()) {
        learnedservers learned = learnservers(run.tld);
        // Looked at before the empty list: a lookup cut short by a signal may have found no
        // servers, which would otherwise be told as a failure.
        if (endingsignal != 0) {
            endinterrupted({});
        }
        if (learned.servers.empty()) {
            return report(noserverstext(run.tld, learned.fault, learned.detail), failurestatus);
        }
        run.servers = std::move(learned.servers);
    }
    checkend end;
    try {
        // Only socketsfailed is caught here; failures to read or write pass on to main.
        end = runcheck(run);
    } catch (const socketsfailed& e) {
        return report(nosocketstext(e.code().message()), failurestatus);
    }
    if (end.interrupted) {
        endinterrupted(end.tallies);
    }
    if (end.refused) {
        return report(end.refusal, refusedstatus);
    }
    (void)writemessage(STDERR_FILENO, talliesline(end.tallies, false));
    return statusof(end.tallies);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before the options are read, so that an allocation that fails there already ends in
    // outofmemory. With the two signals ignored, a write to a closed pipe or beyond the file size
    // limit returns an error instead of killing the process.
    std::set_new_handler(outofmemory);
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);
    options given;
    if (const std::optional<std::string> fault = readoptions(argc, argv, given)) {
        return report(*fault, usagestatus);
    }
    if (given.help || given.version) {
        const std::string text = given.help ? usagetext() : versiontext(KESTRUNE_VERSION);
        // A text that could not be written gives failurestatus, so that a script can tell.
        return writemessage(STDOUT_FILENO, text) == 0 ? donestatus : failurestatus;
    }
    // Comes before check, which reads endingsignal between its steps.
    takesignals();
    try {
        return check(given.run, given.bootstrapfile);
    } catch (const inputfailed& e) {
        return report(readfailedtext(e.code().message()), failurestatus);
    } catch (const writefailed& e) {
        return report(writefailedtext(e.code().message()), failurestatus);
    } catch (const interruption&) {
        return report(writefailedtext("interrupted"), failurestatus);
    } catch (const std::bad_alloc&) {
        return report(nomemorytext(), failurestatus);
    }
}
