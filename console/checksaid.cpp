// What kestrune-check says, in the words kestrune's own reports use.
#include "checksaid.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "said.h"

namespace kestrune {
namespace {

// Builds every message as a returned string and leaves the writing to the caller. Tallies pass
// through grouped, and text typed or piped in by the user through quoteanswer, while server names,
// URLs and system reasons go in as they are. The same verdict words serve the closing tallies and
// the registry's progress line, and a shared answer or reason phrase completes the sentences about
// servers. The progress functions prepare several wordings from longest to shortest and return the
// first that fits the terminal.
std::string grouped(std::uint64_t n) { return groupthousands(std::to_string(n)); }

// The registry flag picks which fields are shown, not which are non-zero. names() still adds
// notinzone, so with the registry the parts shown sum to the total only while notinzone stays 0.
std::string verdictcounts(const checktallies& tallies) {
    if (tallies.registry) {
        return "taken " + grouped(tallies.taken) + "，registered " + grouped(tallies.registered) +
               "，free " + grouped(tallies.free) + "，unknown " + grouped(tallies.unknown);
    }
    return "taken " + grouped(tallies.taken) + "，not-in-zone " + grouped(tallies.notinzone) +
           "，unknown " + grouped(tallies.unknown);
}

std::string answerword(answerkind kind) {
    switch (kind) {
        case answerkind::referral:
            return "一个转介（NS 记录）";
        case answerkind::answer:
            return "一个权威回答（泛解析）";
        case answerkind::nodata:
            return "权威的 NOERROR";
        case answerkind::alias:
            return "一个别名（CNAME 或 DNAME）";
        case answerkind::nxdomain:
            return "权威的 NXDOMAIN";
        case answerkind::truncated:
            return "一个被截断的回答";
        case answerkind::noedns:
            return "FORMERR、NOTIMP 或 BADVERS（不接受 EDNS）";
        case answerkind::refused:
            return "REFUSED";
        case answerkind::servfail:
            return "SERVFAIL";
        case answerkind::notauth:
            return "一个非权威的回答或指向别处的转介";
        // These two kinds share the closing return. With no default label, a compiler that checks
        // enum switches can point out a kind added later; until it gets a case, it reads as
        // undecidable too.
        case answerkind::doubtful:
        case answerkind::foreign:
            break;
    }
    return "一个无法判定的回答";
}

}  // namespace

std::string notlabelline(std::uint64_t number, std::string_view line, std::uint64_t length) {
    std::string text = "kestrune-check: 第 " + std::to_string(number) + " 行不是可以注册的标签: ";
    // The line may hold only the beginning of what was read, with length giving the full size, so
    // both tests are needed. A line of 256 bytes with length 256 is quoted whole; the same 256
    // bytes with length 300 take the other return and end in "…（共 300 字节）".
    if (length <= longestquotedline && line.size() == length) {
        return text + quoteanswer(line) + "\n";
    }
    // The cut counts bytes, not characters, so it can fall inside a UTF-8 sequence. It must come
    // before quoteanswer: cutting the quoted text instead could split an escape or lose the
    // closing quotation mark. A line shorter than the limit is simply taken whole.
    return text + quoteanswer(line.substr(0, longestquotedline)) + "…（共 " + grouped(length) +
           " 字节）\n";
}

std::string talliesline(const checktallies& tallies, bool interrupted) {
    std::string text = interrupted ? "kestrune-check: 已中断；共 " : "kestrune-check: 共 ";
    // names() leaves out notlabels, so the total matches the verdicts: 1,200 taken, 34 not in the
    // zone and 0 unknown give 1,234, however many lines were no label. Those are added below, only
    // when there are some.
    text += grouped(tallies.names()) + " 个名称：" + verdictcounts(tallies);
    if (tallies.notlabels > 0) {
        text += "，不是标签的行 " + grouped(tallies.notlabels);
    }
    return text + "\n";
}

namespace {

// The first of the forms that fits in width columns, the last column left free.
std::string firstfitting(const std::vector<std::string>& forms, std::size_t width) {
    for (const std::string& form : forms) {
        // The comparison is strict: at width 80 a form may take 79 columns. Columns are measured
        // because bytes would mislead: 个 is three bytes in UTF-8 but two columns wide.
        if (columns(form) < width) {
            return form;
        }
    }
    // Nothing fits, as is certain at width 0, so the caller gets an empty line rather than a
    // wrapped one.
    return {};
}

}  // namespace

std::string registryprogressline(const checktallies& tallies, double rate, std::uint64_t waiting,
                                 double pace, std::size_t width) {
    const std::string names = grouped(tallies.names());
    const std::string counts = verdictcounts(tallies);
    const std::string tight = "taken " + grouped(tallies.taken) + " registered " +
                              grouped(tallies.registered) + " free " + grouped(tallies.free) +
                              " unknown " + grouped(tallies.unknown);
    // The test keeps a pace of 0 from dividing; the time is then empty and both registry wordings
    // drop it with its comma. With 90 waiting at a pace of 1, this gives "约需 1:30".
    const std::string time =
        pace > 0 ? "约需 " + readableduration(static_cast<double>(waiting) / pace) : std::string();
    // Only the displayed pace is cut to a whole number. At 0.5 a second the text says "不到 1",
    // while the time above still uses 0.5, so 90 waiting names take 3:00.
    const std::string each = pace >= 1 ? grouped(static_cast<std::uint64_t>(pace)) : "不到 1";
    const std::string registry = "，待问注册局 " + grouped(waiting) + " 个（每秒 " + each + " 个" +
                                 (time.empty() ? "" : "，" + time) + "）";
    const std::string shortregistry =
        "，待问 " + grouped(waiting) + (time.empty() ? "" : "，" + time);
    // The registry's stage is slow, and said before the words around the tallies go.
    return firstfitting(
        {"已检查 " + names + " 个名称，每秒 " + grouped(static_cast<std::uint64_t>(rate)) +
             " 个，" + counts + registry,
         "已检查 " + names + " 个名称，" + counts + registry,
         "已检查 " + names + " 个，" + tight + registry, names + "：" + tight + shortregistry,
         names + " " + grouped(tallies.taken) + "/" + grouped(tallies.registered) + "/" +
             grouped(tallies.free) + "/" + grouped(tallies.unknown) + shortregistry},
        width);
}

// Does not look at the registry flag, so it suits tallies without registered or free names: those
// would raise the total without appearing in any count.
std::string checkprogressline(const checktallies& tallies, double rate, std::size_t width) {
    const std::string counts = "taken " + grouped(tallies.taken) + "，not-in-zone " +
                               grouped(tallies.notinzone) + "，unknown " + grouped(tallies.unknown);
    const std::string names = grouped(tallies.names());
    return firstfitting({"已检查 " + names + " 个名称，每秒 " +
                             grouped(static_cast<std::uint64_t>(rate)) + " 个，" + counts,
                         "已检查 " + names + " 个名称，" + counts, names + "：" + counts,
                         names + " " + grouped(tallies.taken) + "/" + grouped(tallies.notinzone) +
                             "/" + grouped(tallies.unknown)},
                        width);
}

// The defaults 100, 1 and 53 and the exit statuses are plain text here, so a change to any of them
// elsewhere must be repeated by hand. Unlike most of the reports, this one ends with its own line
// feed.
std::string usagetext() {
    return "用法: kestrune-check [--all] [--rate N] [--server ADDRESS[:PORT]]...\n"
           "                      [--rdap [--rdap-rate N] [--bootstrap FILE] [--cacert FILE]] TLD\n"
           "从标准输入逐行读取名称，向顶级域 TLD 的权威服务器询问 NAME.TLD 的 NS 记录；\n"
           "默认写出不在区域中的名称（not-in-zone），--all 写出每个名称及其结论。\n"
           "  --all              写出每个名称，以制表符隔开它的结论：taken、not-in-zone、unknown\n"
           "                     （用 --rdap 时为 taken、registered、free、unknown）\n"
           "  --rate N           每秒最多发出 N 个查询（默认 100，0 表示不设上限）\n"
           "  --server ADDRESS[:PORT]\n"
           "                     询问这个服务器，而不是顶级域自己的服务器（IPv6 写在方括号里，\n"
           "                     端口默认 53，可以重复）\n"
           "  --rdap             区域中没有的名称再用 RDAP 问注册局：只有区域和注册局都说没有，\n"
           "                     才是 free；默认写出 free 的名称\n"
           "  --rdap-rate N      每秒最多向注册局的服务器发出 N 个请求（默认 1，0 表示不设上限）\n"
           "  --bootstrap FILE   从这个文件读取 IANA 的 RDAP 引导文件，而不是下载\n"
           "  --cacert FILE      除系统的证书外，还信任这个文件里的证书\n"
           "  --help             显示这段说明\n"
           "  --version          显示版本\n"
           "退出状态：0 每个名称都有结论；1 运行失败；2 用法错误；3 有名称为 unknown；\n"
           "4 有的行不是标签；5 探测名称显示泛解析，或者每个服务器都不是这个区的权威服务器，\n"
           "或者注册局对探测名称的回答不是 404，或者引导文件没有列出这个顶级域；未检查任何名称\n";
}

std::string versiontext(std::string_view version) {
    return "kestrune-check " + std::string(version) + "\n";
}

std::string badoptiontext(std::string_view option) {
    return "无法识别的选项: " + quoteanswer(option) + "（kestrune-check --help 显示用法）";
}

std::string badratetext(std::string_view rate) {
    return "--rate 需要一个不小于 0 的整数: " + quoteanswer(rate);
}

std::string badservertext(std::string_view server) {
    return "--server 需要 ADDRESS[:PORT]（IPv6 地址写在方括号里）: " + quoteanswer(server);
}

std::string badrdapratetext(std::string_view rate) {
    return "--rdap-rate 需要一个不小于 0 的整数: " + quoteanswer(rate);
}

std::string withoutrdaptext() {
    return "--rdap-rate、--bootstrap 和 --cacert 只与 --rdap 一起使用（kestrune-check --help "
           "显示用法）";
}

// Returns a bare phrase without a prefix, which can stand as the reason given to nobootstraptext.
std::string bootstrapproblemwords(bootstrapproblem problem) {
    switch (problem) {
        case bootstrapproblem::toolarge:
            return "文件太大，不像是引导文件";
        case bootstrapproblem::notjson:
            return "内容不是 JSON";
        case bootstrapproblem::noservices:
            break;
    }
    return "没有列出任何服务（services）";
}

std::string badtldtext(std::string_view tld) {
    return "顶级域必须是一个可以注册的标签: " + quoteanswer(tld);
}

std::string noserverstext(std::string_view tld, learnfault fault, std::string_view detail) {
    std::string text = "无法通过系统的解析器得知 " + quoteanswer(tld) + " 的权威服务器: ";
    // Each case completes the sentence begun above. A fault without a case would leave the text
    // ending at its colon.
    switch (fault) {
        case learnfault::noresolver:
            text += "无法读取 /etc/resolv.conf 中的解析器";
            break;
        case learnfault::nonameservers:
            text += "/etc/resolv.conf 没有列出任何解析器（nameserver）";
            break;
        case learnfault::noanswer:
            text += "解析器没有回答";
            break;
        case learnfault::nonsrecords:
            text += "回答中没有 NS 记录";
            break;
        case learnfault::noaddresses:
            text += "NS 记录中的服务器都没有地址";
            break;
    }
    // An empty detail is skipped so that no empty parentheses are shown.
    if (!detail.empty()) {
        text += "（" + std::string(detail) + "）";
    }
    return text;
}

std::string nosocketstext(std::string_view reason) {
    return "无法打开 UDP 套接字: " + std::string(reason);
}

std::string notldtext() { return "需要一个顶级域（kestrune-check --help 显示用法）"; }

std::string manytldstext(std::size_t given) {
    return "只能检查一个顶级域，给出了 " + std::to_string(given) +
           " 个（kestrune-check --help 显示用法）";
}

// Expects any kind but nxdomain, since the sentence goes on to say that the answer was not an
// authoritative NXDOMAIN.
std::string proberefusedtext(std::string_view server, std::string_view probe, answerkind what) {
    return "服务器 " + std::string(server) + " 对不可能注册的探测名称 " + std::string(probe) +
           " 的回答是 " + answerword(what) +
           "，而不是权威的 NXDOMAIN（泛解析，或者服务器不服务这个顶级域）；未检查任何名称";
}

namespace {

std::string whyaside(const serveraside& aside, std::string_view tld) {
    switch (aside.why) {
        case asidewhy::silent:
            return "没有回答";
        case asidewhy::refused:
            return "回答 REFUSED";
        case asidewhy::servfail:
            return "回答 SERVFAIL";
        case asidewhy::notauth:
            return "不是 " + std::string(tld) + " 的权威服务器";
        case asidewhy::unreachable:
            // The only reason that reads aside.error, which must be an errno value; the category
            // turns it into the system's message.
            return "无法到达（" + std::generic_category().message(aside.error) + "）";
        // A server still in rotation can appear in the lists below, so it gets words of its own.
        case asidewhy::none:
            break;
    }
    return "在使用中";
}

}  // namespace

std::string serverasideline(const serveraside& aside, std::string_view tld) {
    return "kestrune-check: 服务器 " + aside.server + " 暂不使用：" + whyaside(aside, tld) + "\n";
}

std::string noserverleftline(const std::vector<serveraside>& servers, std::string_view tld) {
    std::string text = "kestrune-check: 没有可问的服务器了：";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // The separator goes before every entry but the first, giving for example "A（没有回答）；B（回答
        // REFUSED）". An empty list leaves the text ending at its colon.
        text += (i > 0 ? "；" : "") + servers[i].server + "（" + whyaside(servers[i], tld) + "）";
    }
    return text + "\n";
}

// Uses the same reasons as noserverleftline, but as a report: no program name, no parentheses
// around each reason and no line feed.
std::string nonecananswertext(const std::vector<serveraside>& servers, std::string_view tld) {
    std::string text = "没有一个服务器能回答 " + std::string(tld) + " 的问题：";
    for (std::size_t i = 0; i < servers.size(); ++i) {
        text += (i > 0 ? "；" : "") + servers[i].server + " " + whyaside(servers[i], tld);
    }
    return text;
}

std::string notinbootstraptext(std::string_view tld) {
    return "IANA 的 RDAP 引导文件没有列出 " + quoteanswer(tld) +
           " 的注册局服务：无法向注册局确认；未检查任何名称";
}

std::string nobootstraptext(std::string_view why) {
    return "无法取得 IANA 的 RDAP 引导文件: " + std::string(why);
}

// Both arguments go in unquoted, and what must be a finished phrase, since it stands in the middle
// of the sentence.
std::string rdaprefusedtext(std::string_view url, std::string_view what) {
    return "注册局的 RDAP 服务对不可能注册的探测名称（" + std::string(url) + "）的回答是 " +
           std::string(what) + "，而不是 404：它说的 free 不可信；未检查任何名称";
}

std::string readfailedtext(std::string_view reason) {
    return "无法读取标准输入: " + std::string(reason);
}

std::string writefailedtext(std::string_view reason) {
    return "无法写入标准输出: " + std::string(reason);
}

// Twelve bytes in UTF-8, which fit the small-string buffer of the common standard libraries, so
// building it normally needs no heap memory.
std::string nomemorytext() { return "内存不足"; }

}  // namespace kestrune
