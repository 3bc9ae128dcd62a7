#include "platform_http/proxy.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <cstdlib>

namespace platform_http {
namespace {

std::optional<std::string> environment(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// NO_PROXY: "*", or comma-separated hosts matching the host itself or a subdomain.
bool bypassed(std::string_view host) {
  const auto list = environment({"no_proxy", "NO_PROXY"});
  if (!list) return false;
  const std::string h = lower(host);
  std::size_t start = 0;
  while (start <= list->size()) {
    auto end = list->find(',', start);
    if (end == std::string::npos) end = list->size();
    std::string entry = lower(list->substr(start, end - start));
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos &&
                                             entry.find(':') == colon) {
      entry.erase(colon);  // a port in the entry does not narrow the match here
    }
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry == "*") return true;
    if (!entry.empty() && (h == entry || (h.size() > entry.size() && h.ends_with("." + entry)))) return true;
    start = end + 1;
  }
  return false;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[(v >> 18) & 63], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

}  // namespace

std::optional<ProxyChoice> proxy_for(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  const std::string scheme = lower(parsed->scheme());
  std::optional<std::string> configured;
  if (scheme == "https") configured = environment({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  if (scheme == "http") configured = environment({"http_proxy", "all_proxy", "ALL_PROXY"});
  if (!configured || bypassed(parsed->host())) return std::nullopt;
  // A proxy given without a scheme is an http proxy, as curl reads it.
  std::string text = configured->find("://") == std::string::npos ? "http://" + *configured : *configured;
  auto proxy = boost::urls::parse_uri(text);
  if (!proxy) return std::nullopt;
  ProxyChoice choice;
  if (proxy->has_userinfo()) {
    choice.user = proxy->user();
    choice.password = proxy->password();
    choice.basic_header = "Basic " + base64(choice.user + ":" + choice.password);
  }
  // Canonical form: lower-case scheme and host, the port, a path of at least "/".
  choice.uri = lower(proxy->scheme()) + "://" + lower(proxy->encoded_host());
  if (proxy->has_port()) choice.uri += ":" + std::string(proxy->port());
  choice.uri += proxy->encoded_path().empty() ? "/" : std::string(proxy->encoded_path());
  return choice;
}

void hash_part(EVP_MD_CTX* digest, std::string_view bytes) {
  unsigned char length[8];
  std::uint64_t n = bytes.size();
  for (unsigned char& b : length) {
    b = static_cast<unsigned char>(n & 0xFF);
    n >>= 8;
  }
  EVP_DigestUpdate(digest, length, sizeof length);
  EVP_DigestUpdate(digest, bytes.data(), bytes.size());
}

Fingerprint proxy_fingerprint(const std::vector<std::string>& origins) {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  for (const auto& origin : origins) {
    hash_part(digest, origin);
    const auto choice = boost::urls::parse_uri(origin) ? proxy_for(origin) : std::nullopt;
    if (!choice) {
      const unsigned char none = 0x00;
      EVP_DigestUpdate(digest, &none, 1);
      continue;
    }
    const unsigned char some = 0x01;
    EVP_DigestUpdate(digest, &some, 1);
    hash_part(digest, choice->uri);
    hash_part(digest, choice->basic_header);
    hash_part(digest, choice->user);
    hash_part(digest, choice->password);
  }
  Fingerprint out;
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, out.data(), &size);
  EVP_MD_CTX_free(digest);
  return out;
}

}  // namespace platform_http
