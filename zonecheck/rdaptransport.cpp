#include "rdaptransport.h"

#include <curl/curl.h>

#include <array>
#include <deque>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "rdapanswer.h"

namespace kestrune {
namespace {

using std::chrono::steady_clock;

constexpr const char* acceptline = "Accept: application/rdap+json";

struct slistfree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One request in flight: its easy handle, the body as it comes, and libcurl's words for a
// failure, which libcurl writes into the buffer it is given.
struct transfer {
    std::uint64_t tag = 0;
    std::unique_ptr<curl_slist, slistfree> headers;  // Accept and the request's own, where any
    std::string origin;
    std::string body;
    bool cut = false;
    std::array<char, CURL_ERROR_SIZE> error{};
};

bool curlready() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return initialised;
}

// The body kept up to rdapbodybytes; past it the transfer is ended, so that a server cannot
// make us read (or inflate) more. MAXFILESIZE refuses a longer Content-Length before this.
std::size_t keepbody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<transfer*>(user);
    const std::size_t bytes = size * count;
    if (t->body.size() + bytes > rdapbodybytes) {
        t->cut = true;
        return 0;
    }
    t->body.append(data, bytes);
    return bytes;
}

// The scheme, host and port a URL asks: what one connection serves. The URL itself where
// libcurl cannot read it, which then fails on its own.
std::string originof(const std::string& url) {
    CURLU* parts = curl_url();
    if (parts == nullptr || curl_url_set(parts, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        curl_url_cleanup(parts);
        return url;
    }
    std::string origin;
    for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        char* value = nullptr;
        if (curl_url_get(parts, part, &value, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin += value;
            curl_free(value);
        }
        origin += ' ';
    }
    curl_url_cleanup(parts);
    return origin;
}

bool onerequestataconnection(CURL* easy) {
    long version = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
    return version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1;
}

std::string readwhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string curlstring(CURL* easy, CURLINFO what) {
    char* value = nullptr;
    curl_easy_getinfo(easy, what, &value);
    return value == nullptr ? std::string() : std::string(value);
}

// A header field of the last answer, several fields of the name joined with ", "; empty
// where there was none.
std::string headerfield(CURL* easy, const char* name) {
    std::string joined;
    curl_header* field = nullptr;
    for (std::size_t index = 0;
         curl_easy_header(easy, name, index, CURLH_HEADER, -1, &field) == CURLHE_OK; ++index) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += field->value;
        if (index + 1 >= field->amount) {
            break;
        }
    }
    return joined;
}

rdapfailure failureof(CURLcode code, const transfer& t) {
    if (t.cut) {
        return rdapfailure::toolarge;
    }
    switch (code) {
        case CURLE_OK:
            return rdapfailure::none;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return rdapfailure::resolve;
        case CURLE_COULDNT_CONNECT:
            return rdapfailure::connect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ISSUER_ERROR:
            return rdapfailure::certificate;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return rdapfailure::tls;
        case CURLE_OPERATION_TIMEDOUT:
            return rdapfailure::timeout;
        case CURLE_FILESIZE_EXCEEDED:
            return rdapfailure::toolarge;
        case CURLE_TOO_MANY_REDIRECTS:
            return rdapfailure::redirects;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return rdapfailure::scheme;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return rdapfailure::broken;
        default:
            return rdapfailure::other;
    }
}

// What came of a finished transfer.
rdapreply replyof(CURL* easy, CURLcode code, transfer& t) {
    rdapreply reply;
    reply.tag = t.tag;
    reply.failure = failureof(code, t);
    if (reply.failure != rdapfailure::none) {
        reply.detail = t.error[0] != '\0' ? t.error.data() : curl_easy_strerror(code);
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &reply.status);
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    reply.reused = reply.status != 0 && connects == 0;
    reply.url = curlstring(easy, CURLINFO_EFFECTIVE_URL);
    if (reply.status != 0) {
        reply.retryafter = headerfield(easy, "Retry-After");
        reply.caching = {.cachecontrol = headerfield(easy, "Cache-Control"),
                         .expires = headerfield(easy, "Expires"),
                         .date = headerfield(easy, "Date"),
                         .age = headerfield(easy, "Age"),
                         .lastmodified = headerfield(easy, "Last-Modified"),
                         .etag = headerfield(easy, "ETag")};
    }
    if (reply.failure == rdapfailure::none) {
        reply.body = std::move(t.body);
    }
    return reply;
}

}  // namespace

namespace {

// A server as one connection serves it. Once it has answered over HTTP/1, which takes one
// request at a time on the one connection, its requests are held here until the one before
// has finished: held inside libcurl instead, their whole-request time would run out while they
// wait. Until it is known, or where it multiplexes (HTTP/2), they all go to libcurl at once.
struct origin {
    bool serial = false;
    std::size_t going = 0;
    std::deque<CURL*> held;
};

}  // namespace

struct rdaptransport::state {
    rdapsettings settings;
    CURLM* multi = nullptr;
    curl_slist* accept = nullptr;
    // The store a --cacert file is trusted beside: the system's hashed directory where there
    // is one, else the system's bundle and the file as one blob (libcurl takes a CA file or a
    // blob, not both, but a directory beside either).
    std::string capath;
    std::string cablob;
    std::unordered_map<CURL*, std::unique_ptr<transfer>> transfers;
    std::vector<rdapwatch> watches;
    std::optional<steady_clock::time_point> deadline;
    std::vector<rdapreply> replies;
    std::unordered_map<std::string, origin> origins;

    void choosestore();
    bool configure(CURL* easy, transfer& t, const rdaprequest& request) const;
    [[nodiscard]] curl_slist* headersfor(transfer& t, const rdaprequest& request) const;
    bool send(CURL* easy, origin& to) const;
    void failed(CURL* easy, const char* why);
    void finished(CURL* easy, const transfer& t);
    void collect();
};

namespace {

int watchsocket(CURL* /*easy*/, curl_socket_t fd, int what, void* user, void* /*socketuser*/) {
    auto* s = static_cast<std::vector<rdapwatch>*>(user);
    s->push_back({.fd = fd,
                  .read = what == CURL_POLL_IN || what == CURL_POLL_INOUT,
                  .write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT});
    return 0;
}

int settimer(CURLM* /*multi*/, long milliseconds, void* user) {
    auto* deadline = static_cast<std::optional<steady_clock::time_point>*>(user);
    if (milliseconds < 0) {
        deadline->reset();
    } else {
        *deadline = steady_clock::now() + std::chrono::milliseconds{milliseconds};
    }
    return 0;
}

}  // namespace

void rdaptransport::state::choosestore() {
    capath = settings.systemcapath;
    if (settings.cacert.empty() || !capath.empty()) {
        return;
    }
    CURL* probe = curl_easy_init();
    if (probe == nullptr) {
        return;
    }
    capath = curlstring(probe, CURLINFO_CAPATH);
    const std::string bundle = curlstring(probe, CURLINFO_CAINFO);
    curl_easy_cleanup(probe);
    if (capath.empty() && !bundle.empty()) {
        cablob = readwhole(bundle) + "\n" + readwhole(settings.cacert);
    }
}

// The header lines of a request: the shared Accept alone, or a list of the request's own
// beside it, which lives as long as the transfer.
curl_slist* rdaptransport::state::headersfor(transfer& t, const rdaprequest& request) const {
    if (request.headers.empty()) {
        return accept;
    }
    curl_slist* list = curl_slist_append(nullptr, acceptline);
    for (const std::string& line : request.headers) {
        curl_slist* longer = list == nullptr ? nullptr : curl_slist_append(list, line.c_str());
        if (longer == nullptr) {
            curl_slist_free_all(list);
            return nullptr;
        }
        list = longer;
    }
    t.headers.reset(list);
    return list;
}

bool rdaptransport::state::configure(CURL* easy, transfer& t, const rdaprequest& request) const {
    const char* schemes = request.plainhttp ? "http,https" : "https";
    bool set = true;
    const auto option = [&](CURLoption name, auto value) {
        set = set && curl_easy_setopt(easy, name, value) == CURLE_OK;
    };
    option(CURLOPT_PRIVATE, static_cast<void*>(&t));
    option(CURLOPT_ERRORBUFFER, t.error.data());
    option(CURLOPT_URL, request.url.c_str());
    option(CURLOPT_PROTOCOLS_STR, schemes);
    option(CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    option(CURLOPT_FOLLOWLOCATION, 1L);
    option(CURLOPT_MAXREDIRS, settings.redirects);
    curl_slist* const headers = headersfor(t, request);
    set = set && headers != nullptr;
    option(CURLOPT_HTTPHEADER, headers);
    option(CURLOPT_USERAGENT, settings.useragent.c_str());
    option(CURLOPT_ACCEPT_ENCODING, "");
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connecttimeout.count()));
    option(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.wholetimeout.count()));
    option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(rdapbodybytes));
    option(CURLOPT_WRITEFUNCTION, keepbody);
    option(CURLOPT_WRITEDATA, static_cast<void*>(&t));
    option(CURLOPT_NOSIGNAL, 1L);
    // Wait for the one connection to say whether it multiplexes, rather than open another.
    option(CURLOPT_PIPEWAIT, 1L);
    option(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    if (!cablob.empty()) {
        curl_blob blob{.data = const_cast<char*>(cablob.data()),
                       .len = cablob.size(),
                       .flags = CURL_BLOB_NOCOPY};
        option(CURLOPT_CAINFO_BLOB, &blob);
    } else if (!settings.cacert.empty()) {
        option(CURLOPT_CAINFO, settings.cacert.c_str());
    }
    if (!capath.empty()) {
        option(CURLOPT_CAPATH, capath.c_str());
    }
    return set;
}

rdaptransport::rdaptransport(rdapsettings settings) : s(std::make_unique<state>()) {
    s->settings = std::move(settings);
    if (!curlready()) {
        return;
    }
    s->choosestore();
    s->accept = curl_slist_append(nullptr, acceptline);
    s->multi = curl_multi_init();
    if (s->multi == nullptr) {
        return;
    }
    curl_multi_setopt(s->multi, CURLMOPT_SOCKETFUNCTION, watchsocket);
    curl_multi_setopt(s->multi, CURLMOPT_SOCKETDATA, static_cast<void*>(&s->watches));
    curl_multi_setopt(s->multi, CURLMOPT_TIMERFUNCTION, settimer);
    curl_multi_setopt(s->multi, CURLMOPT_TIMERDATA, static_cast<void*>(&s->deadline));
    curl_multi_setopt(s->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
    curl_multi_setopt(s->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
}

rdaptransport::~rdaptransport() {
    for (auto& [easy, t] : s->transfers) {
        curl_multi_remove_handle(s->multi, easy);
        curl_easy_cleanup(easy);
    }
    if (s->multi != nullptr) {
        curl_multi_cleanup(s->multi);
    }
    curl_slist_free_all(s->accept);
}

void rdaptransport::start(const rdaprequest& request) {
    auto t = std::make_unique<transfer>();
    t->tag = request.tag;
    t->origin = originof(request.url);
    CURL* easy = s->multi == nullptr || s->accept == nullptr ? nullptr : curl_easy_init();
    if (easy == nullptr || !s->configure(easy, *t, request)) {
        rdapreply failed{.tag = request.tag, .failure = rdapfailure::other};
        failed.detail = t->error[0] != '\0' ? t->error.data() : "libcurl did not take the request";
        s->replies.push_back(std::move(failed));
        curl_easy_cleanup(easy);
        return;
    }
    origin& to = s->origins[t->origin];
    s->transfers.emplace(easy, std::move(t));
    if (to.serial && to.going > 0) {
        to.held.push_back(easy);
    } else if (!s->send(easy, to)) {
        s->failed(easy, "libcurl did not take the request");
    }
}

bool rdaptransport::state::send(CURL* easy, origin& to) const {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        return false;
    }
    ++to.going;
    return true;
}

// A request that never went out: its reply, and its handle given up.
void rdaptransport::state::failed(CURL* easy, const char* why) {
    const auto found = transfers.find(easy);
    if (found != transfers.end()) {
        rdapreply reply{.tag = found->second->tag, .failure = rdapfailure::other};
        reply.detail = why;
        replies.push_back(std::move(reply));
        transfers.erase(found);
    }
    curl_easy_cleanup(easy);
}

// A request done: what its server is learnt from it, and the next held one sent.
void rdaptransport::state::finished(CURL* easy, const transfer& t) {
    origin& to = origins[t.origin];
    --to.going;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 0) {
        to.serial = onerequestataconnection(easy);
    }
    while (!to.held.empty() && (!to.serial || to.going == 0)) {
        CURL* next = to.held.front();
        to.held.pop_front();
        if (!send(next, to)) {
            failed(next, "libcurl did not take the request");
        }
    }
}

std::vector<rdapwatch> rdaptransport::takewatches() { return std::exchange(s->watches, {}); }

std::optional<steady_clock::time_point> rdaptransport::deadline() const { return s->deadline; }

void rdaptransport::onready(int fd, bool readable, bool writable, bool error) {
    const int mask = (readable ? CURL_CSELECT_IN : 0) | (writable ? CURL_CSELECT_OUT : 0) |
                     (error ? CURL_CSELECT_ERR : 0);
    int running = 0;
    curl_multi_socket_action(s->multi, fd, mask, &running);
    s->collect();
}

void rdaptransport::ontime() {
    s->deadline.reset();
    int running = 0;
    curl_multi_socket_action(s->multi, CURL_SOCKET_TIMEOUT, 0, &running);
    s->collect();
}

std::vector<rdapreply> rdaptransport::takereplies() { return std::exchange(s->replies, {}); }

std::size_t rdaptransport::inflight() const { return s->transfers.size(); }

void rdaptransport::state::collect() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = message->easy_handle;
        const CURLcode code = message->data.result;
        const auto found = transfers.find(easy);
        if (found != transfers.end()) {
            replies.push_back(replyof(easy, code, *found->second));
            finished(easy, *found->second);
        }
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        if (found != transfers.end()) {
            transfers.erase(found);
        }
    }
}

}  // namespace kestrune
