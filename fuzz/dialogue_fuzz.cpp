// Any bytes as the dialogue's input: the prompts, the echo of the keyword and the reports
// must hold, and the listing (its letter count capped) must be whole.
#include <sys/mman.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "answers.h"
#include "characters.h"
#include "domainword.h"
#include "facts.h"
#include "said.h"

namespace {

const std::string keywordprompt = "请输入域名关键词: ";
const std::string lettersprompt = "请输入位数（穷举英文位数）: ";

void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

int filewith(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("fuzz", 0);
    require(fd >= 0);
    require(write(fd, data, size) == static_cast<ssize_t>(size));
    require(lseek(fd, 0, SEEK_SET) == 0);
    return fd;
}

std::string contents(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    std::string text(static_cast<std::size_t>(size), '\0');
    require(pread(fd, text.data(), text.size(), 0) == size);
    return text;
}

// A report may show the rejected answer, but never a byte that drives a terminal nor a
// character that it would not show as a glyph of its own (controls, format and direction
// marks, separators and blanks other than the space, surrogates, private-use and unassigned
// code points, default-ignorable code points, the symbols drawn as blanks), nor a combining
// mark right after a quotation mark, where it would stack on it.
void requireharmless(std::string_view quoted) {
    constexpr std::uint32_t invisible = U_GC_CC_MASK | U_GC_CF_MASK | U_GC_CS_MASK | U_GC_CO_MASK |
                                        U_GC_CN_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK;
    bool afterquote = true;
    while (!quoted.empty()) {
        const kestrune::character c = kestrune::firstcharacter(quoted);
        require(c.codepoint >= 0 && (U_GET_GC_MASK(c.codepoint) & invisible) == 0);
        require(u_hasBinaryProperty(c.codepoint, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) == 0);
        require((U_GET_GC_MASK(c.codepoint) & U_GC_ZS_MASK) == 0 || c.codepoint == ' ');
        require(c.codepoint != 0x2800 && c.codepoint != 0x1D159 && c.codepoint != 0x16FE4);
        require(!afterquote || (U_GET_GC_MASK(c.codepoint) & U_GC_M_MASK) == 0);
        afterquote = c.codepoint == '"';
        quoted.remove_prefix(c.length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int in = filewith(data, size);
    const int out = memfd_create("prompts", 0);
    kestrune::answerinput input{.fd = in, .pending = {}};
    kestrune::answers given;
    bool complete = false;
    try {
        given = kestrune::askanswers(input, out);
        complete = true;
    } catch (const kestrune::invalidanswer& e) {
        requireharmless(kestrune::quoteanswer(e.text));
    } catch (const kestrune::endofinput&) {
    }
    const std::string written = contents(out);
    close(in);
    close(out);

    // Each prompt comes only once the answer before it was read, the third with the first
    // line of input echoed as it stands.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string keyword = text.substr(0, text.find('\n'));
    const std::string all = keywordprompt + lettersprompt + kestrune::positionprompt(keyword);
    require(written == keywordprompt || written == keywordprompt + lettersprompt || written == all);
    if (!complete) {
        return 0;
    }
    require(written == all && given.domain == keyword);
    // What the terminal is shown of the keyword, and what the listing's lines say of it.
    requireharmless(kestrune::shownpositionprompt(given.domain));
    requireharmless(kestrune::escaped(given.domain));
    const kestrune::listingfacts facts =
        kestrune::factsof(given.domain, kestrune::getdomainword(given.domain, {}, {}), 0);
    for (const std::string& part : facts.advice) {
        requireharmless(part);
    }

    // The listing, with at most two letters so that it stays small.
    kestrune::wholenumber letters = given.numbs;
    if (!letters.negative && (letters.digits.size() > 1 || letters.digits > "2")) {
        letters.digits = "2";
    }
    const kestrune::slotpattern li = kestrune::getdomainword(given.domain, letters, given.flag);
    const int listing = memfd_create("listing", 0);
    kestrune::listdomainwords(li, kestrune::openoutput(listing));
    const std::string names = contents(listing);
    close(listing);
    std::size_t total = 1;
    std::size_t letterslots = 0;
    for (std::size_t p = 0; p < li.size(); ++p) {
        total *= li[p].size();
        letterslots += li[p].size() > 1 ? 1 : 0;
    }
    // At most 676 names, so no group break: every line is a name, the keyword at one end.
    const std::string_view domain = given.domain;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < names.size(); ++lines) {
        const std::size_t end = names.find('\n', at);
        require(end != std::string::npos);
        const std::string_view name = std::string_view(names).substr(at, end - at);
        require(name.size() == domain.size() + letterslots);
        require(name.substr(0, domain.size()) == domain ||
                name.substr(name.size() - domain.size()) == domain);
        at = end + 1;
    }
    require(lines == (li.empty() ? 0 : total));
    return 0;
}
