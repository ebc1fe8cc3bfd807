// What the load client sends and expects: the request bytes of each mode, the replies that
// the server gives under the configuration that bench/run_bench.sh writes, and the framing
// that tells when a whole reply has come.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo_load {

// A getServerInstance request of a BF4 client ("warsaw client"), message number 3, 41 bytes.
// Two integer items that the redirector ignores sit around the CLNT string.
inline std::vector<uint8_t> BlazeRequest() {
  return {
      0x00, 0x1d, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00,  // length 29, component 5, command 1
      0x00, 0x00, 0x00, 0x03,                          // message type 0, message number 3
      0x86, 0x28, 0xe4, 0x00, 0x05,                    // ABCD = 5
      0x8e, 0xcb, 0xb4, 0x01, 0x0e,                    // CLNT, string of 14 bytes
      'w',  'a',  'r',  's',  'a',  'w',  ' ',  'c',  'l',  'i',
      'e',  'n',  't',  0x00, 0x96, 0x69, 0xe8, 0x00, 0x01,  // EFGH = 1
  };
}

// The reply to BlazeRequest() when BF4_BlazeIP is 192.168.1.20, BF4_BlazeClientPort 10041
// and BF4_BlazeSecure 1: 66 bytes.
inline std::vector<uint8_t> BlazeBenchReply() {
  return {
      0x00, 0x36, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03,  // header
      0x86, 0x49, 0x32, 0x06, 0x00,                                            // ADDR, member 0
      0xda, 0x1b, 0x35, 0x03,                                                  // VALU
      0xa2, 0xfc, 0xf4, 0x01, 0x0d,                                            // HOST, 13 bytes
      '1',  '9',  '2',  '.',  '1',  '6',  '8',  '.',  '1',  '.',  '2',  '0',
      0x00, 0xa7, 0x00, 0x00, 0x00, 0x94, 0x84, 0xc0, 0x8a, 0x18,  // IP = 3232235796
      0xc2, 0xfc, 0xb4, 0x00, 0xb9, 0x9c, 0x01,                    // PORT = 10041
      0x00,                                                        // end of VALU
      0xce, 0x58, 0xf5, 0x00, 0x01,                                // SECU = 1
      0xe2, 0x4b, 0xb3, 0x00, 0x00,                                // XDNS = 0
  };
}

inline std::vector<uint8_t> HttpRequest(const std::string& host) {
  std::string text =
      "GET /redirector/getServerInstance HTTP/1.1\r\n"
      "Host: " +
      host +
      "\r\n"
      "Accept: */*\r\n"
      "Connection: keep-alive\r\n"
      "\r\n";
  return {text.begin(), text.end()};
}

// The HTTP hub's answer when BFH_BlazeIP is 10.0.0.5, BFH_BlazeServerPort 10041 and
// BFH_BlazeSecure 0: 176 bytes of header lines and a body of 367, 543 bytes in all.
inline std::vector<uint8_t> HttpBenchReply() {
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<serverinstanceinfo>\n"
      "    <address member=\"0\">\n"
      "        <valu>\n"
      "            <hostname>10.0.0.5</hostname>\n"
      "            <ip>167772165</ip>\n"
      "            <port>10041</port>\n"
      "        </valu>\n"
      "    </address>\n"
      "    <secure>0</secure>\n"
      "    <trialservicename></trialservicename>\n"
      "    <defaultdnsaddress>0</defaultdnsaddress>\n"
      "</serverinstanceinfo>\n";
  const std::string text =
      "HTTP/1.1 200 OK\r\n"
      "X-BLAZE-COMPONENT: redirector\r\n"
      "X-BLAZE-COMMAND: getServerInstance\r\n"
      "Content-Encoding: \r\n"
      "X-BLAZE-SEQNO: 0\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Content-Type: application/xml\r\n"
      "\r\n" +
      body;
  return {text.begin(), text.end()};
}

enum class Framing { Blaze, Http };

// The most that a reply may hold before the client calls it malformed: far beyond anything
// the redirector or the peer sends, small enough that a runaway reply cannot exhaust memory.
inline constexpr size_t kMaxReplyBytes = size_t{1} << 20;

// The size of the whole reply that begins with `data`: 0 while more bytes are needed to know
// it, -1 when the bytes cannot begin a reply of this framing.
//  - Blaze: the 12-byte header (length, component, command, error, type, number), then two
//    more bytes of length when the message type carries 0x0010, then the body.
//  - HTTP: the header lines up to the empty line, then Content-Length bytes of body; a reply
//    without Content-Length is malformed, since nothing else would tell where it ends.
inline int64_t ReplySize(Framing framing, std::span<const uint8_t> data) {
  if (framing == Framing::Blaze) {
    constexpr size_t kHeaderSize = 2 + 2 + 2 + 2 + 2 + 2;
    constexpr size_t kExtensionSize = 2;
    if (data.size() < kHeaderSize) return 0;
    uint64_t length = (uint64_t{data[0]} << 8) | data[1];
    uint16_t type = static_cast<uint16_t>((data[8] << 8) | data[9]);
    size_t header = kHeaderSize;
    if (type & 0x0010) {
      header += kExtensionSize;
      if (data.size() < header) return 0;
      length |= ((uint64_t{data[12]} << 8) | data[13]) << 16;
    }
    uint64_t total = header + length;
    if (total > kMaxReplyBytes) return -1;
    return static_cast<int64_t>(total);
  }

  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return data.size() > kMaxReplyBytes ? -1 : 0;
  }
  if (text.substr(0, 5) != "HTTP/") return -1;
  std::string_view headers = text.substr(0, end + 2);
  int64_t contentLength = -1;
  size_t pos = headers.find("\r\n") + 2;  // past the status line
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    std::string_view line = headers.substr(pos, eol - pos);
    pos = eol + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return -1;
    std::string name;
    for (char c : line.substr(0, colon)) name += static_cast<char>(std::tolower(c));
    if (name != "content-length") continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > 9) return -1;
    int64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    if (contentLength >= 0 && contentLength != n) return -1;
    contentLength = n;
  }
  if (contentLength < 0) return -1;
  uint64_t total = end + 4 + static_cast<uint64_t>(contentLength);
  if (total > kMaxReplyBytes) return -1;
  return static_cast<int64_t>(total);
}

}  // namespace tavrelo_load
