/*
 * Turns the bytes of a bootstrap document into a map from lower-cased TLD to base URLs, then
 * answers lookups in it and builds query URLs. parsebootstrap checks size, syntax and shape in
 * that order and stops at the first fault; each service then passes through usablebases, and only
 * one with a usable URL reaches the map. basesfor lowers its argument the same way the keys were
 * lowered, so the two must stay in step.
 */
#include "bootstrap.h"

#include <nlohmann/json.hpp>

#include "asciicase.h"

namespace kestrune {
namespace {

using json = nlohmann::json;

bool startswithascii(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && sameascii(text.substr(0, head.size()), head);
}

// A service's base URLs as the client should use them: the https ones, or the http ones where
// there is no https (RFC 9224 section 3), each ending in "/" so that paths append to it.
std::vector<std::string> usablebases(const json& urls) {
    std::vector<std::string> https;
    std::vector<std::string> http;
    for (const json& url : urls) {
        if (!url.is_string()) {
            continue;
        }
        std::string base = url.get<std::string>();
        if (!base.ends_with('/')) {
            base += '/';
        }
        if (startswithascii(base, "https://") && base.size() > 8) {
            https.push_back(std::move(base));
        } else if (startswithascii(base, "http://") && base.size() > 7) {
            http.push_back(std::move(base));
        }
    }
    return https.empty() ? http : https;
}

// One service, [[entries], [URLs]], added to the file's map; a malformed one is passed over.
void addservice(const json& service, bootstrap& file) {
    if (!service.is_array() || service.size() < 2 || !service[0].is_array() ||
        !service[1].is_array()) {
        return;
    }
    std::vector<std::string> bases = usablebases(service[1]);
    // Leaving before the entries are read means a service without a usable URL does not claim its
    // TLDs, and a later service naming them can still supply bases.
    if (bases.empty()) {
        return;
    }
    for (const json& entry : service[0]) {
        if (entry.is_string() && !entry.get_ref<const std::string&>().empty()) {
            file.bases.try_emplace(asciilowered(entry.get_ref<const std::string&>()), bases);
        }
    }
}

}  // namespace

readbootstrap parsebootstrap(std::string_view text) {
    readbootstrap read;
    if (text.size() > bootstrapbytes) {
        read.fault = bootstrapfault::toolarge;
        return read;
    }
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception&) {
        read.fault = bootstrapfault::notjson;
        return read;
    }
    const auto services = document.is_object() ? document.find("services") : document.end();
    if (!document.is_object() || services == document.end() || !services->is_array()) {
        read.fault = bootstrapfault::noservices;
        return read;
    }
    for (const json& service : *services) {
        addservice(service, read.file);
    }
    // An array whose services were all passed over is the same fault as no array, so a read
    // without fault has at least one TLD.
    if (read.file.bases.empty()) {
        read.fault = bootstrapfault::noservices;
        return read;
    }
    const auto publication = document.find("publication");
    if (publication != document.end() && publication->is_string()) {
        read.file.publication = publication->get<std::string>();
    }
    return read;
}

std::span<const std::string> basesfor(const bootstrap& file, std::string_view tld) {
    const auto found = file.bases.find(asciilowered(tld));
    if (found == file.bases.end()) {
        return {};
    }
    // The span views the vector inside file, so it is valid only while that bootstrap lives and
    // the entry is unchanged.
    return found->second;
}

std::string domainurl(std::string_view base, std::string_view label, std::string_view tld) {
    std::string url(base);
    if (!url.ends_with('/')) {
        url += '/';
    }
    url += "domain/";
    url += label;
    url += '.';
    url += tld;
    return url;
}

}  // namespace kestrune
